// window.__SORVI_INTERNALS__.invoke(cmd, args) for the page's own scripts. It holds no key and
// talks to the page bridge in its own script world (page_bridge.js) through DOM events carrying
// JSON text. It keeps its own references to what it uses, taken before any page script runs.
(() => {
  // A window the page opens and writes into takes the page's address and gets the injected
  // scripts again; it is never an app page (it has an opener).
  if (window.top !== window || window.opener !== null || location.protocol !== 'plenx:') return;
  const callEvent = 'plenx-bridge-call';
  const replyEvent = 'plenx-bridge-reply';
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const P = Promise;
  const pending = new Map();
  const take = Map.prototype.get;
  const drop = Map.prototype.delete;
  const keep = Map.prototype.set;
  let last = 0;

  doc.addEventListener(replyEvent, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let answer;
    try {
      answer = parse(detail);
    } catch (e) {
      return;
    }
    const waiting = answer !== null ? take.call(pending, answer.id) : undefined;
    if (!waiting) return;
    drop.call(pending, answer.id);
    const reply = answer.reply;
    if (reply !== null && typeof reply === 'object' && hasOwn.call(reply, 'err')) {
      waiting.reject(reply.err);
    } else {
      waiting.resolve(reply !== null && typeof reply === 'object' ? reply.ok : null);
    }
  });

  const invoke = (cmd, args = {}) =>
    new P((resolve, reject) => {
      const id = ++last;
      let detail;
      try {
        detail = stringify({ id, cmd, args });
      } catch (e) {
        reject(String(e));
        return;
      }
      keep.call(pending, id, { resolve, reject });
      dispatch.call(doc, new Event(callEvent, { detail }));
    });

  Object.defineProperty(window, '__SORVI_INTERNALS__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
