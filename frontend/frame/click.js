// The one script a message frame runs. Message content never runs script of its own (the
// frame's policy admits this script alone, by its hash); a click on a link is handed to the
// page, which decides whether and how the address is opened.
document.addEventListener(
  'click',
  function (event) {
    var node = event.target;
    while (node && node.nodeName !== 'A') node = node.parentNode;
    if (!node) return;
    var href = node.getAttribute('href') || '';
    // Jumps inside the message stay in the frame.
    if (href.charAt(0) === '#') return;
    event.preventDefault();
    if (href === '' || /^\s*javascript:/i.test(href)) return;
    parent.postMessage({ type: 'plenx-open-url', url: node.href }, '*');
  },
  true,
);
