// The link opener: a click with the main button on a web, mail or telephone link whose target
// is "_blank", or made with Control or Shift held, goes to the system's opener instead of the
// web view.
(() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  if (!window.__SORVI_INTERNALS__) return; // not an app page
  const invoke = window.__SORVI_INTERNALS__.invoke;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((el) => el && el.tagName === 'A');
    if (!anchor || !anchor.getAttribute('href')) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error('[opener]', e));
  });
})();
