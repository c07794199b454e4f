// Viewing attachments in the desktop hosts against the test server: the first viewing
// downloads and opens the part and keeps a copy in the attachment cache, later viewings (also
// offline) open the kept copy without downloading again, and offline without a copy the user
// is told. The shell's two file commands are a stand-in that keeps their contract on real
// files in a temporary view-files folder (the shell's own tests check the real commands).

import 'fake-indexeddb/auto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAttachmentCache, getCachedAttachment } from '../../src/services/attachmentCache';
import { downloadAttachment, viewAttachment, type AttachmentRef } from '../../src/services/attachmentActions';
import { setCacheUsername } from '../../src/services/cacheDb';
import { initI18n } from '../../src/i18n';
import { getFolderHandle } from '../../src/services/mailService';
import { initOfflineDetection } from '../../src/utils/offline';
import type { TestServer } from '../../../test-server/src/index';
import {
  PASSWORD,
  loadRealEngine,
  realSleep,
  seedAccounts,
  signIn,
  startMailServer,
} from '../mail-service/support';

const PDF = '%PDF-1.4\n% the report\n';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** The shell's file commands on real files: written under the view folder, "opened" by recording. */
function installFileCommands(folder: string, calls: Call[], failDownloads = false) {
  const target = (name: unknown) => join(folder, basename(String(name)));
  (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      if (cmd === 'save_to_temp_and_open') {
        writeFileSync(target(args.filename), Buffer.from(String(args.base64Data), 'base64'));
        return target(args.filename);
      }
      if (cmd === 'download_and_open') {
        if (failDownloads) throw new Error('Could not connect to server');
        const response = await globalThis.fetch(String(args.url));
        writeFileSync(target(args.filename), Buffer.from(await response.arrayBuffer()));
        return target(args.filename);
      }
      throw new Error('Unknown command: ' + cmd);
    },
  };
}

function setOnline(online: boolean): void {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
  window.dispatchEvent(new Event(online ? 'online' : 'offline'));
}

let server: TestServer;
let folder: string;
let calls: Call[];
let part: AttachmentRef;

beforeAll(async () => {
  initI18n();
  await loadRealEngine();
  server = await startMailServer();
  initOfflineDetection();
});

afterAll(async () => {
  await server?.close();
});

beforeEach(async () => {
  seedAccounts(server, [
    {
      userName: 'dora',
      password: PASSWORD,
      mail: {
        mailboxes: [
          {
            path: 'INBOX',
            messages: [
              {
                from: 'a@example.com',
                subject: 'Report',
                text: 'attached',
                attachments: [{ filename: 'report.pdf', contentType: 'application/pdf', content: PDF }],
              },
            ],
          },
        ],
      },
    },
  ]);
  await signIn(server, 'dora');
  await getFolderHandle('INBOX');
  setCacheUsername('dora');
  await clearAttachmentCache();
  folder = mkdtempSync(join(tmpdir(), 'plenx-view-'));
  calls = [];
  installFileCommands(folder, calls);
  part = { folder: 'INBOX', uid: '1', partId: '2', filename: 'report.pdf', type: 'application/pdf' };
  window.alert = vi.fn();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  setOnline(true);
  vi.restoreAllMocks();
  delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
  rmSync(folder, { recursive: true, force: true });
});

const partDownloads = () => server.log.filter((r) => r.path.includes('/MIME/')).length;

describe('viewing in the desktop shell', () => {
  it('downloads once, then opens the kept copy, also offline', async () => {
    const before = partDownloads();
    await viewAttachment(part);
    expect(calls.map((c) => c.cmd)).toEqual(['download_and_open']);
    expect(calls[0]!.args).toMatchObject({
      filename: 'report.pdf',
      mimeType: 'application/pdf',
      program: 'system',
    });
    expect(String(calls[0]!.args.url)).toMatch(/\/Session\/[^/]+\/MIME\/INBOX-MM-1\/1-2-B\/report\.pdf$/);
    expect(readFileSync(join(folder, 'report.pdf'), 'utf8')).toBe(PDF);
    // The copy is fetched again in the background.
    let kept: Awaited<ReturnType<typeof getCachedAttachment>>;
    for (let i = 0; i < 250 && !(kept = await getCachedAttachment('INBOX', '1', '2')); i++)
      await realSleep(20);
    expect(await kept!.data.text()).toBe(PDF);
    const afterFirst = partDownloads();
    expect(afterFirst - before).toBe(2);

    rmSync(join(folder, 'report.pdf'));
    await viewAttachment(part);
    setOnline(false);
    await viewAttachment(part);
    expect(calls.map((c) => c.cmd)).toEqual([
      'download_and_open',
      'save_to_temp_and_open',
      'save_to_temp_and_open',
    ]);
    expect(readFileSync(join(folder, 'report.pdf'), 'utf8')).toBe(PDF);
    expect(partDownloads()).toBe(afterFirst);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('tells the user, offline, that a part never opened is not there', async () => {
    setOnline(false);
    await viewAttachment(part);
    await downloadAttachment(part);
    expect(calls).toEqual([]);
    expect(window.alert).toHaveBeenCalledTimes(2);
    expect(window.alert).toHaveBeenCalledWith('Attachment not available offline');
  });

  it('falls back to showing the part in the web view when the shell cannot open it', async () => {
    installFileCommands(folder, calls, true);
    const opened = vi.spyOn(window, 'open').mockImplementation(() => null);
    await viewAttachment(part);
    expect(calls.map((c) => c.cmd)).toEqual(['download_and_open']);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(String(opened.mock.calls[0]![0])).toMatch(/^blob:/);
  });
});

describe('viewing in the Windows desktop host', () => {
  it('downloads through the host and opens the bytes; a failure record falls back', async () => {
    delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
    const seen: unknown[][] = [];
    let answer = 'C:\\Temp\\report.pdf';
    Object.assign(window, {
      PLENX_DESKTOP: true,
      plenxProxy: {
        DownloadFileBase64: (url: string) => {
          seen.push(['download', url]);
          return Buffer.from(PDF).toString('base64');
        },
        SaveToTempAndOpen: (...args: unknown[]) => {
          seen.push(['save', ...args]);
          return answer;
        },
      },
    });
    const opened = vi.spyOn(window, 'open').mockImplementation(() => null);
    try {
      await viewAttachment({ ...part, partId: '9' });
      expect(seen.map((s) => s[0])).toEqual(['download', 'save']);
      expect(seen[1]!.slice(1)).toEqual([
        Buffer.from(PDF).toString('base64'),
        'report.pdf',
        'application/pdf',
        'system',
      ]);
      expect(opened).not.toHaveBeenCalled();
      answer = '{"error":"no program"}';
      await viewAttachment({ ...part, partId: '8' });
      expect(opened).toHaveBeenCalledTimes(1);
    } finally {
      delete (window as unknown as Record<string, unknown>).PLENX_DESKTOP;
      delete (window as unknown as Record<string, unknown>).plenxProxy;
    }
  });
});
