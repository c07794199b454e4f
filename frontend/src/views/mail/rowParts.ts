// The small controls a message row repeats in each of its layouts: the drag grip, the
// selection box, the star, the labels button, the folder badge of a search hit and the
// attachment mark. Functional components: rows are drawn by the dozen while scrolling, and
// these keep no state. Their icons are the list's shared symbols (EmailList).

import { h, type FunctionalComponent } from 'vue';
import { t } from '../../i18n';

const icon = (id: string, cls: unknown) =>
  h('svg', { class: cls, 'aria-hidden': 'true' }, [h('use', { href: `#${id}` })]);

export const RowGrip: FunctionalComponent<{ hoverOnly?: boolean }> = (props) =>
  icon('mv-icon-grip', [
    'h-3.5 w-3.5 shrink-0 cursor-grab text-zinc-600',
    props.hoverOnly ? 'opacity-0 group-hover:opacity-100' : '',
  ]);

export const RowCheck: FunctionalComponent<{ checked: boolean }, { check: [] }> = (props, { emit }) =>
  h('input', {
    type: 'checkbox',
    class: 'h-3.5 w-3.5 shrink-0 accent-sky-500',
    checked: props.checked,
    'aria-label': t('common.select'),
    onClick: (event: Event) => event.stopPropagation(),
    onChange: () => emit('check'),
  });

export const RowStar: FunctionalComponent<{ flagged: boolean; small?: boolean }, { star: [] }> = (
  props,
  { emit },
) =>
  h(
    'button',
    {
      type: 'button',
      class: 'shrink-0 rounded p-0.5 hover:bg-white/10',
      title: props.flagged ? t('mail.removeStar') : t('mail.addStar'),
      'data-action': 'star',
      onClick: (event: Event) => {
        event.stopPropagation();
        emit('star');
      },
    },
    [
      icon(props.flagged ? 'mv-icon-star-filled' : 'mv-icon-star', [
        props.small ? 'h-3 w-3' : 'h-3.5 w-3.5',
        props.flagged ? 'fill-amber-400 text-amber-400' : 'text-zinc-600',
      ]),
    ],
  );

export const RowLabelsButton: FunctionalComponent<object, { labels: [event: MouseEvent] }> = (
  _props,
  { emit },
) =>
  h(
    'button',
    {
      type: 'button',
      class: 'shrink-0 rounded p-0.5 text-zinc-600 hover:bg-white/10 hover:text-zinc-300',
      title: t('mail.labels'),
      'data-action': 'labels',
      onClick: (event: MouseEvent) => {
        event.stopPropagation();
        emit('labels', event);
      },
    },
    [icon('mv-icon-tag', 'h-3.5 w-3.5')],
  );

export const RowFolderBadge: FunctionalComponent<{ folder: string }> = (props) =>
  h(
    'span',
    {
      class: 'max-w-28 shrink-0 truncate rounded bg-white/10 px-1.5 text-[11px] text-zinc-400',
      title: `${t('mail.folder')}: ${props.folder}`,
    },
    props.folder,
  );

/** The paperclip, with "+N" when the row lists more than one attachment. */
export const RowAttachment: FunctionalComponent<{ extra: number }> = (props) =>
  h('span', { class: 'flex shrink-0 items-center text-zinc-500' }, [
    icon('mv-icon-paperclip', 'h-3.5 w-3.5'),
    props.extra > 0 ? h('span', { class: 'text-[11px]' }, `+${props.extra}`) : null,
  ]);

RowGrip.props = { hoverOnly: Boolean };
RowCheck.props = { checked: Boolean };
RowCheck.emits = ['check'];
RowStar.props = { flagged: Boolean, small: Boolean };
RowStar.emits = ['star'];
RowLabelsButton.emits = ['labels'];
RowFolderBadge.props = { folder: String };
RowAttachment.props = { extra: Number };
