// A stand-in for the office document server: at /browser/dist/cool.html it serves an editor
// page that takes WOPISrc and access_token from its address, loads the document through the
// bridge's WOPI calls (made by this server, as the real one makes them, never by the page),
// shows it as an editable text and speaks the host's postMessage protocol:
//
//   in:  Host_PostmessageReady (its origin becomes the only one the page answers and listens
//        to), Action_Save
//   out: App_LoadingStatus {Status: "Document_Loaded"}, Doc_ModifiedStatus {Modified},
//        Action_Save_Resp {success} after the text was written back with PutFile
//
// Fault switches: `neverAnswerSave` makes the page ignore Action_Save, as an editor that hangs;
// `refuseSave` makes it answer that it could not write the document.
// The server fetches only WOPI addresses on this machine.

import { requestLocal } from '../localHttp';
import { jsonAnswer as json } from '../reply';
import { startWebStandIn, type StandInAnswer, type StandInRequest, type WebStandIn } from './web';

export const EDITOR_PAGE_PATH = '/browser/dist/cool.html';

export interface OfficeEditorFaults {
  /** The page receives Action_Save and does nothing. */
  neverAnswerSave: boolean;
  /** The document is not written back, and the page answers Action_Save with success false. */
  refuseSave: boolean;
}

export interface OfficeEditorStandIn {
  web: WebStandIn;
  /** The office document server's address (the preference CollaboraUrl). */
  url: string;
  faults: OfficeEditorFaults;
  close(): Promise<void>;
}

function wopiRequest(url: URL, method: string, body?: Buffer, headers: Record<string, string> = {}) {
  return requestLocal(url, { method, headers, body, timeoutMs: 10_000 });
}

function wopiUrl(request: StandInRequest, suffix: string): URL {
  const source = request.query.get('WOPISrc') ?? '';
  const url = new URL(source + suffix);
  url.searchParams.set('access_token', request.query.get('access_token') ?? '');
  return url;
}

const failureText = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

async function load(request: StandInRequest): Promise<StandInAnswer> {
  try {
    const info = await wopiRequest(wopiUrl(request, ''), 'GET');
    if (info.status !== 200) return json(502, { error: `CheckFileInfo answered HTTP ${info.status}` });
    const file = JSON.parse(info.body.toString('utf8')) as { BaseFileName?: string; UserCanWrite?: boolean };
    const content = await wopiRequest(wopiUrl(request, '/contents'), 'GET');
    if (content.status !== 200) return json(502, { error: `GetFile answered HTTP ${content.status}` });
    return json(200, {
      fileName: file.BaseFileName ?? '',
      canWrite: file.UserCanWrite === true,
      text: content.body.toString('utf8'),
    });
  } catch (failure) {
    return json(502, { error: failureText(failure) });
  }
}

async function save(request: StandInRequest, faults: OfficeEditorFaults): Promise<StandInAnswer> {
  if (faults.neverAnswerSave) return json(200, { ignored: true });
  if (faults.refuseSave) return json(503, { error: 'Saving is switched off' });
  try {
    const put = await wopiRequest(wopiUrl(request, '/contents'), 'POST', request.bytes, {
      'X-WOPI-Override': 'PUT',
      'Content-Type': 'application/octet-stream',
    });
    return put.status === 200
      ? json(200, { ok: true })
      : json(502, { error: `PutFile answered HTTP ${put.status}` });
  } catch (failure) {
    return json(502, { error: failureText(failure) });
  }
}

const PAGE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Office editor (stand-in)</title>
<style>
  html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f4f4f5; }
  body { display: flex; flex-direction: column; }
  header { padding: 6px 12px; font-size: 13px; color: #3f3f46; border-bottom: 1px solid #d4d4d8; }
  textarea { flex: 1; margin: 12px; padding: 12px; font: 14px/1.5 monospace; border: 1px solid #d4d4d8; }
  #state { float: right; }
</style>
</head>
<body>
<header><span id="name">Loading…</span><span id="state"></span></header>
<textarea id="document" disabled></textarea>
<script>
(() => {
  const params = new URLSearchParams(location.search);
  const query = new URLSearchParams({ WOPISrc: params.get('WOPISrc') || '', access_token: params.get('access_token') || '' });
  const readOnly = params.get('permission') === 'readonly';
  const area = document.getElementById('document');
  const state = document.getElementById('state');
  let host = null;
  let loaded = false;
  let modified = false;

  // A host page of an opaque origin (a custom scheme some web views give "null") can only be
  // reached with "*"; its messages were already taken only from the parent window.
  const post = (id, values) => {
    const text = JSON.stringify({ MessageId: id, SendTime: Date.now(), Values: values });
    if (host) parent.postMessage(text, host === 'null' ? '*' : host);
  };

  async function load() {
    if (loaded) return;
    loaded = true;
    try {
      const answer = await fetch('load?' + query);
      const doc = await answer.json();
      if (!answer.ok) throw new Error(doc.error || 'HTTP ' + answer.status);
      document.getElementById('name').textContent = doc.fileName;
      area.value = doc.text;
      area.disabled = false;
      area.readOnly = readOnly || !doc.canWrite;
      state.textContent = area.readOnly ? 'read-only' : '';
      post('App_LoadingStatus', { Status: 'Document_Loaded' });
    } catch (failure) {
      state.textContent = 'Failed: ' + failure.message;
      post('App_LoadingStatus', { Status: 'Failed' });
    }
  }

  async function save() {
    const answer = await fetch('save?' + query, { method: 'POST', body: area.value }).catch(() => null);
    const result = answer ? await answer.json().catch(() => ({})) : {};
    if (result.ignored) return;
    const success = !!(answer && answer.ok);
    post('Action_Save_Resp', { success, result: success ? 'ok' : result.error || 'failed' });
    if (success) {
      modified = false;
      post('Doc_ModifiedStatus', { Modified: false });
    }
  }

  area.addEventListener('input', () => {
    if (modified) return;
    modified = true;
    post('Doc_ModifiedStatus', { Modified: true });
  });

  window.addEventListener('message', (event) => {
    if (event.source !== parent) return;
    let message;
    try {
      message = typeof event.data === 'string' ? JSON.parse(event.data) : event.data;
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.MessageId === 'Host_PostmessageReady') {
      host = host || event.origin;
      if (event.origin === host) void load();
      return;
    }
    if (event.origin !== host) return;
    if (message.MessageId === 'Action_Save') void save();
  });
})();
</script>
</body>
</html>
`;

export async function startOfficeEditorStandIn(
  options: { port?: number; tls?: boolean } = {},
): Promise<OfficeEditorStandIn> {
  const web = await startWebStandIn(options);
  const faults: OfficeEditorFaults = { neverAnswerSave: false, refuseSave: false };
  web.route('GET', EDITOR_PAGE_PATH, () => ({
    status: 200,
    headers: { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' },
    body: PAGE,
  }));
  web.route('GET', '/browser/dist/load', (request) => load(request));
  web.route('POST', '/browser/dist/save', (request) => save(request, faults));
  return { web, url: web.url, faults, close: () => web.close() };
}
