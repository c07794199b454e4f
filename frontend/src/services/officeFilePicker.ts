// The "save to" dialog's request: one at a time, answered with a folder and a name or nothing.
// The dialog itself (views/office/OfficeFilePicker.vue) shows whatever request is open here.

import { shallowRef } from 'vue';
import type { FilePickerResult } from './officePaths';

export interface FilePickerRequest {
  defaultName: string;
  title: string;
  /** False during the short time the dialog stays after its answer. */
  open: boolean;
  answer(result: FilePickerResult | null): void;
}

/** How long the dialog stays on screen after its answer. */
const CLOSE_DELAY_MS = 200;

export const filePickerRequest = shallowRef<FilePickerRequest | null>(null);

export function isFilePickerOpen(): boolean {
  return filePickerRequest.value?.open === true;
}

export function showFilePicker(defaultName: string, title: string): Promise<FilePickerResult | null> {
  // A dialog still open for an earlier request gives up its place with no answer.
  filePickerRequest.value?.answer(null);
  return new Promise((resolve) => {
    const request: FilePickerRequest = {
      defaultName,
      title,
      open: true,
      answer(result) {
        if (!request.open) return;
        request.open = false;
        filePickerRequest.value = { ...request };
        resolve(result);
        setTimeout(() => {
          if (filePickerRequest.value?.answer === request.answer) filePickerRequest.value = null;
        }, CLOSE_DELAY_MS);
      },
    };
    filePickerRequest.value = request;
  });
}
