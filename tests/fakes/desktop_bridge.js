// Stand-in for the desktop host's bridge objects, for testing the page's side of the bridge in a
// plain browser: every call is recorded with the layout shown at that moment, and the test makes
// chosen calls reject through window.__fakeDesktop.reject.
(function () {
  'use strict';
  const fake = { calls: [], reject: {} };
  window.__fakeDesktop = fake;

  const layout = () => {
    const full = document.getElementById('app-full');
    const mini = document.getElementById('app-mini');
    return (full ? full.style.display : '?') + '/' + (mini ? mini.style.display : '?');
  };
  const request = (name, args) => {
    fake.calls.push({ name: name, args: args, layout: layout() });
    return fake.reject[name]
      ? Promise.reject(new Error(name + ' refused by the test'))
      : Promise.resolve();
  };

  window.__DESKTOP_INTERNALS__ = { metadata: { currentWindow: { label: 'main' } } };
  window.__DESKTOP__ = {
    currentWindow() {
      return {
        label: 'main',
        minimize: () => request('minimize', []),
        close: () => request('close', []),
        hide: () => request('hide', []),
        show: () => request('show', []),
        setLogicalSize: (width, height) => request('setLogicalSize', [width, height]),
        setAlwaysOnTop: (flag) => request('setAlwaysOnTop', [flag]),
      };
    },
    openExternal: (url) => request('openExternal', [url]),
  };
})();
