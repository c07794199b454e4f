// The page bridge, in a script world of its own: the page's scripts share the document with it
// but none of its objects, so nothing the page defines (Object.prototype.toJSON, a replaced
// JSON.stringify, a getter on a prototype) takes part in building a call. The shell puts the
// run's key in place of the placeholder below; the key never leaves this closure except inside the message to
// the shell. The shell injects this only into the top frame of the app's pages.
//
// The page's own window.__SORVI_INTERNALS__.invoke (page_shim.js) reaches this world through
// DOM events that carry JSON text, the one kind of value both worlds read alike: a call event
// {id, cmd, args} on the document, answered by a reply event {id, reply} with the shell's
// answer text as `reply`.
(() => {
  // A window the page opens and writes into takes the page's address and gets the injected
  // scripts again; it is never an app page (it has an opener).
  if (window.top !== window || window.opener !== null || location.protocol !== 'plenx:') return;
  const key = '@KEY@';
  const callEvent = 'plenx-bridge-call';
  const replyEvent = 'plenx-bridge-reply';
  const handler = window.webkit.messageHandlers.sorvi;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;

  // The shell's answer as text: {"ok": value} or {"err": text}.
  const call = (cmd, args) =>
    post(stringify({ key, cmd, args })).then(
      (text) => String(text),
      (e) => stringify({ err: String(e && e.message ? e.message : e) }),
    );

  const invoke = (cmd, args = {}) =>
    call(cmd, args).then((text) => {
      let reply;
      try {
        reply = parse(text);
      } catch (e) {
        throw 'malformed reply from the shell';
      }
      if (reply !== null && hasOwn.call(reply, 'err')) throw reply.err;
      return reply === null ? null : reply.ok;
    });

  // For plugin scripts that run in this world after the bridge.
  Object.defineProperty(window, '__SORVI_INTERNALS__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  document.addEventListener(callEvent, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let request;
    try {
      request = parse(detail);
    } catch (e) {
      return;
    }
    if (request === null || typeof request !== 'object' || typeof request.id !== 'number') return;
    const answer = (text) =>
      document.dispatchEvent(
        new CustomEvent(replyEvent, { detail: '{"id":' + request.id + ',"reply":' + text + '}' }),
      );
    if (typeof request.cmd !== 'string') {
      answer(stringify({ err: 'malformed call' }));
      return;
    }
    const args = hasOwn.call(request, 'args') ? request.args : {};
    call(request.cmd, args).then(answer);
  });
})();
