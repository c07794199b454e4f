// The page bridge: window.__SORVI_INTERNALS__.invoke(cmd, args) in the top frame of the app's
// pages. The shell puts the run's key in place of KEY before injecting it. The key lives only in
// this closure; pages of other origins and child frames never get this script, so they cannot
// produce a call the shell accepts.
(() => {
  const key = '@KEY@';
  const handler = window.webkit.messageHandlers.sorvi;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const P = Promise;
  const invoke = (cmd, args = {}) =>
    new P((resolve, reject) => {
      let message;
      try {
        message = stringify({ key, cmd, args });
      } catch (e) {
        reject(String(e));
        return;
      }
      post(message).then(
        (text) => {
          let reply;
          try {
            reply = parse(text);
          } catch (e) {
            reject('malformed reply from the shell');
            return;
          }
          if (reply !== null && hasOwn.call(reply, 'err')) reject(reply.err);
          else resolve(reply === null ? null : reply.ok);
        },
        (e) => reject(String(e && e.message ? e.message : e)),
      );
    });
  Object.defineProperty(window, '__SORVI_INTERNALS__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
