// Stand-in for the streaming service's embed script: Twitch.Player with its five event
// constants. It records every construction and call, and the test fires the player's events
// through window.__fakeTwitch.fire('PLAYING') and the like.
(function () {
  'use strict';
  const record = window.__nthRecord;
  record.players = [];
  record.calls = [];
  let current = null;

  class Player {
    constructor(elementId, options) {
      record.players.push({ elementId: elementId, options: JSON.parse(JSON.stringify(options)) });
      this.handlers = new Map();
      current = this;
      // Something to see where the real player would draw its picture.
      const mount = document.getElementById(elementId);
      if (mount) {
        const picture = document.createElement('div');
        picture.className = 'fake-stream-picture';
        picture.textContent = 'STREAM';
        Object.assign(picture.style, {
          width: '100%', height: '100%', display: 'flex', alignItems: 'center',
          justifyContent: 'center', color: '#ffffff', letterSpacing: '6px',
          background: 'linear-gradient(135deg, #3a1c71, #9146ff)',
        });
        mount.appendChild(picture);
      }
    }

    addEventListener(event, handler) {
      record.calls.push(['addEventListener', event]);
      if (!this.handlers.has(event)) this.handlers.set(event, []);
      this.handlers.get(event).push(handler);
    }

    setMuted(muted) { record.calls.push(['setMuted', muted]); }
    setVolume(volume) { record.calls.push(['setVolume', volume]); }
    play() { record.calls.push(['play']); }
    pause() { record.calls.push(['pause']); }
  }

  Player.READY = 'ready';
  Player.ONLINE = 'online';
  Player.OFFLINE = 'offline';
  Player.PLAYING = 'playing';
  Player.PAUSE = 'pause';

  window.Twitch = { Player: Player };
  window.__fakeTwitch = {
    // Runs the handlers registered for one of the five events; returns how many ran.
    fire(name) {
      const handlers = (current && current.handlers.get(Player[name])) || [];
      for (const handler of handlers) handler();
      return handlers.length;
    },
  };
})();
