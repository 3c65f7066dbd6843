// Links that ask for a new window open in the user's default browser; the player stays on its page.
(function () {
  'use strict';
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function onClick(event) {
    for (let node = event.target; node; node = node.parentElement) {
      if (node.tagName !== 'A') {
        continue;
      }
      const address = node.href;
      if (address && node.target === '_blank' && schemes.some(function (s) { return address.startsWith(s); })) {
        const internals = window.__DESKTOP_INTERNALS__;
        if (internals) {
          internals.invoke('opener.openUrl', { url: address }).catch(function () {});
        }
        event.preventDefault();
      }
      return;
    }
  }

  function install() {
    if (document.body) {
      document.body.addEventListener('click', onClick);
    }
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    install();
  } else {
    window.addEventListener('DOMContentLoaded', install, true);
  }
})();
