// The page side of the composer benchmark: the real compose store, composer view and
// editor in Chromium. The driver (composer.bench.ts) opens a reply or a forward of a message
// with a large HTML body and reads how soon the editor was ready and how soon keys were painted.

import { createPinia } from 'pinia';
import { createApp, h, nextTick } from 'vue';
import { initEngine } from '../src/engine';
import { i18nPlugin, initI18n } from '../src/i18n';
import { useComposeStore, type ReplySource } from '../src/stores/compose';
import EmailComposer from '../src/views/compose/EmailComposer.vue';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** A message body of about `bytes` bytes: paragraphs, formatting, a table now and then. */
function bigBody(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const p =
      i % 25 === 0
        ? `<table><tr><td>Row ${i}</td><td style="background-color: #eee">Cell</td></tr></table>`
        : `<p style="margin-left: ${(i % 3) * 40}px">Paragraph ${i} with <b>bold</b>, <i>italic</i> and a <a href="https://example.com/${i}">link</a> in a long line of ordinary text.</p>`;
    parts.push(p);
    size += p.length;
  }
  return parts.join('');
}

const body = bigBody(1_000_000);
const samples: number[] = [];
document.addEventListener(
  'keydown',
  (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => samples.push(performance.now() - start), 0));
  },
  true,
);

async function open(kind: 'reply' | 'forward'): Promise<{ readyMs: number; bodyBytes: number }> {
  document.getElementById('app')!.innerHTML = '';
  const host = document.createElement('div');
  host.style.cssText = 'display:flex;flex-direction:column;height:90vh;width:900px';
  document.getElementById('app')!.appendChild(host);
  const pinia = createPinia();
  const start = performance.now();
  const app = createApp({
    setup() {
      const store = useComposeStore();
      const message: ReplySource = {
        uid: '1',
        folder: 'INBOX',
        from: 'Ole <ole@example.com>',
        to: 'bench@example.com',
        subject: 'Large',
        date: new Date(),
        htmlBody: body,
        textBody: '',
      };
      if (kind === 'reply') store.replyTo(message);
      else store.forwardEmail(message);
      return () => {
        const w = store.all[0]!;
        return h(EmailComposer, {
          composerId: w.id,
          title: w.title,
          subject: w.draft.subject,
          body: w.draft.body,
          replyTo: w.draft.replyTo,
          forwardAttachments: w.draft.forwardAttachments,
          'onUpdate:body': (body: string) => store.updateDraft(w.id, { body }),
        });
      };
    },
  });
  app.use(pinia).use(i18nPlugin).mount(host);
  await nextTick();
  await waitForEditor();
  await frame();
  return { readyMs: performance.now() - start, bodyBytes: body.length };
}

async function waitForEditor(): Promise<void> {
  while (!document.querySelector('[data-role=editor-content]')) await new Promise((r) => setTimeout(r, 1));
}

function takeSamples(): number[] {
  return samples.splice(0);
}

async function start(): Promise<void> {
  await initEngine();
  initI18n();
}

Object.assign(window, { composerBench: { start, open, takeSamples } });
