// Elements marked with data-drag-region move the frameless window; a double click there maximises
// or restores it. Only the pressed element's own attribute counts, so buttons inside a bar stay
// buttons.
(function () {
  'use strict';
  document.addEventListener('mousedown', function (event) {
    const target = event.target;
    if (!target || typeof target.getAttribute !== 'function') {
      return;
    }
    const region = target.getAttribute('data-drag-region');
    if (region === null || region === 'false' || event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const internals = window.__DESKTOP_INTERNALS__;
    if (internals) {
      internals.invoke(event.detail === 2 ? 'window.toggleMaximize' : 'window.startDragging', {
        label: internals.metadata.currentWindow.label,
      }).catch(function () {});
    }
  });
})();
