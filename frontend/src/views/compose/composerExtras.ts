// What a composer holds beyond its window's draft: the quoted original, the chosen sender and
// the message options. Kept by window id, so that the composer view can be created anew (the main layout
// is, at every change of view) without losing a removed quote or a chosen signature.

import { reactive } from 'vue';
import type { ComposeOptions } from '../../services/sendService';

export interface ComposerExtras {
  quoted: string;
  /** The chosen send-as identity's address, "" for the user's own. */
  fromIdentity: string;
  options: ComposeOptions;
}

const kept = new Map<string, ComposerExtras>();

export function composerExtras(id: string, initial: () => ComposerExtras): ComposerExtras {
  let extras = kept.get(id);
  if (!extras) kept.set(id, (extras = reactive(initial())));
  return extras;
}

export function forgetComposerExtras(id: string): void {
  kept.delete(id);
}
