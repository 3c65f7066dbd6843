// The page's way to its own window and to the default browser. Put into the top frame of every
// document before the page's own scripts. __NTH_FRAME_KEY__, __NTH_WINDOW_LABEL__ and
// __NTH_GLOBAL_BRIDGE__ are filled in by the host when it starts.
(function () {
  'use strict';
  // Message handlers are visible to every frame; this key is not, so the host can tell the page's
  // own requests from those of a frame embedded in it.
  const key = '__NTH_FRAME_KEY__';
  const windowLabel = '__NTH_WINDOW_LABEL__';

  function invoke(operation, args) {
    try {
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nth;
      if (!channel) {
        return Promise.reject(new Error('the desktop host is not reachable'));
      }
      return Promise.resolve(channel.postMessage({ key: key, operation: String(operation), args: args || {} }))
        .catch(function (error) {
          return Promise.reject(error instanceof Error ? error : new Error(String(error)));
        });
    } catch (error) {
      return Promise.reject(error);
    }
  }

  Object.defineProperty(window, '__DESKTOP_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, metadata: Object.freeze({ currentWindow: Object.freeze({ label: windowLabel }) }) }),
    enumerable: false,
  });

  if (!__NTH_GLOBAL_BRIDGE__) {
    return;
  }

  function windowHandle(label) {
    const call = function (operation, args) {
      return invoke('window.' + operation, Object.assign({ label: label }, args));
    };
    return Object.freeze({
      label: label,
      minimize: function () { return call('minimize'); },
      close: function () { return call('close'); },
      hide: function () { return call('hide'); },
      show: function () { return call('show'); },
      // Sizes travel as logical pixels; the host applies the monitor's scale factor.
      setLogicalSize: function (width, height) {
        return call('setSize', { width: width, height: height, unit: 'logical' });
      },
      setAlwaysOnTop: function (onTop) { return call('setAlwaysOnTop', { onTop: onTop }); },
      setFocus: function () { return call('setFocus'); },
      startDragging: function () { return call('startDragging'); },
      toggleMaximize: function () { return call('toggleMaximize'); },
    });
  }

  Object.defineProperty(window, '__DESKTOP__', {
    value: Object.freeze({
      currentWindow: function () { return windowHandle(windowLabel); },
      openExternal: function (url) { return invoke('opener.openUrl', { url: url }); },
    }),
    enumerable: false,
  });
})();
