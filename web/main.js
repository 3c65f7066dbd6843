// NovaTideHum player page: the embedded stream, volume and mute, the now-playing feed and the
// window modes. The deployment values below (addresses, host names) are filled in by the build.

const CONFIG = Object.freeze({
  channel: 'NovaTideHum',
  nowPlayingUrl: '@NTH_METADATA_URL@',
  pollInterval: 10000,
  twitchUrl: '@NTH_TWITCH_URL@',
  discordUrl: '@NTH_DISCORD_URL@',
});

// Host names under which the page may embed the player: the local page server, the desktop
// host's built-in origin (the window's first page) and the bare loopback address.
const EMBED_PARENTS = ['localhost', '@NTH_APP_HOST@', '127.0.0.1'];

// Resuming uncovers the player so that the streaming service sees it visible before it plays;
// the logo layer comes back after this long even if playback never starts.
const RESUME_UNCOVER_MS = 1500;

// A rating far outside 0-10 must not turn into an unbounded run of glyphs (1e308 would otherwise
// ask for more stars than a string can hold); no run of one kind of star grows past this.
const MAX_STAR_RUN = 10;

// A record's text is cut to this many UTF-16 units before it is shown: one line of the window
// shows a few dozen characters, while laying out a line of megabytes keeps the page busy for
// seconds per megabyte, long enough to freeze it from one poll to the next.
const MAX_FIELD_LENGTH = 500;

let player = null;
let isPlaying = false;
let isMuted = false;
let currentVolume = 30;

// ---------------------------------------------------------------------------------------------
// Stream player

function setLogoLayerShown(shown) {
  const layer = document.getElementById('logo-content');
  if (layer) layer.style.display = shown ? 'flex' : 'none';
}

function initTwitchEmbed() {
  try {
    player = new Twitch.Player('twitch-embed', {
      channel: CONFIG.channel,
      parent: EMBED_PARENTS.slice(),
      width: 400,
      height: 300,
      muted: true,
      autoplay: true,
    });

    player.addEventListener(Twitch.Player.READY, () => {
      console.log('[NTH] Twitch player ready');
      updateStreamStatus(true);
    });
    player.addEventListener(Twitch.Player.ONLINE, () => {
      console.log('[NTH] Stream is online');
      updateStreamStatus(true);
    });
    player.addEventListener(Twitch.Player.OFFLINE, () => {
      console.log('[NTH] Stream is offline');
      updateStreamStatus(false);
      setEqPlaying(false);
    });
    player.addEventListener(Twitch.Player.PLAYING, () => {
      console.log('[NTH] Stream playing');
      if (!isPlaying) {
        coverAndUnmute();
      } else {
        setEqPlaying(true);
        updatePlayStopIcon(true);
      }
    });
    player.addEventListener(Twitch.Player.PAUSE, () => {
      console.log('[NTH] Stream paused');
      setEqPlaying(false);
      updatePlayStopIcon(false);
    });
  } catch (err) {
    console.error('[NTH] Twitch embed init failed:', err);
    updateStreamStatus(false);
  }
}

// The player autoplays muted behind an uncovered logo area; its first playback after start-up
// or after a resume covers it with the logo and makes it audible.
function coverAndUnmute() {
  isPlaying = true;
  setLogoLayerShown(true);
  player.setMuted(false);
  player.setVolume(currentVolume / 100);
  console.log('[NTH] Unmuted at ' + currentVolume + '% volume');
  updatePlayStopIcon(true);
  setEqPlaying(true);
}

function togglePlayStop() {
  if (!player) return;

  if (isPlaying) {
    player.pause();
    isPlaying = false;
    setEqPlaying(false);
    updatePlayStopIcon(false);
    console.log('[NTH] Stopped');
    return;
  }

  // The player checks its own visibility asynchronously before it plays: uncover it and let two
  // frames draw it before asking. isPlaying stays false so that the next PLAYING covers again.
  setLogoLayerShown(false);
  requestAnimationFrame(() => {
    requestAnimationFrame(() => {
      player.setMuted(false);
      player.setVolume(currentVolume / 100);
      player.play();
      console.log('[NTH] Resuming playback...');
    });
  });
  setTimeout(() => setLogoLayerShown(true), RESUME_UNCOVER_MS);
}

const ICON_STOP = '<rect x="5" y="5" width="14" height="14" rx="1" fill="currentColor"/>';
const ICON_PLAY = '<polygon points="6,3 20,12 6,21" fill="currentColor"/>';

function updatePlayStopIcon(playing) {
  const button = document.getElementById('btn-playstop');
  const icon = document.getElementById('icon-playstop');
  if (!button || !icon) return;
  icon.innerHTML = playing ? ICON_STOP : ICON_PLAY;
  button.classList.toggle('playing', playing);
  button.title = playing ? 'Stop' : 'Play';
}

function updateStreamStatus(online) {
  const indicator = document.getElementById('stream-status');
  if (!indicator) return;
  indicator.classList.remove('live', 'offline');
  indicator.classList.add(online ? 'live' : 'offline');
  const text = indicator.querySelector('.status-text');
  if (text) text.textContent = online ? 'LIVE' : 'OFFLINE';
}

function setEqPlaying(playing) {
  const bars = document.getElementById('eq-bars');
  if (bars) bars.classList.toggle('paused', !playing);
}

// ---------------------------------------------------------------------------------------------
// Volume and mute

function initVolumeControl() {
  const slider = document.getElementById('volume-slider');
  if (!slider) return;
  const fill = document.getElementById('volume-fill');
  const readout = document.getElementById('volume-value');
  const muteButtons = [document.getElementById('btn-mute'), document.getElementById('mini-mute')]
    .filter((button) => button !== null);

  function showMuted(muted) {
    isMuted = muted;
    for (const button of muteButtons) button.classList.toggle('muted', muted);
  }

  // Every volume change makes the player audible, a change to 0 included: 0 is shown as muted
  // but is a volume, not a mute.
  function updateVolume(vol) {
    currentVolume = vol;
    slider.value = String(vol);
    if (fill) fill.style.width = vol + '%';
    if (readout) readout.textContent = String(vol);
    if (player) {
      player.setVolume(vol / 100);
      player.setMuted(false);
    }
    showMuted(vol === 0);
    updateVolumeIcon(vol);
  }

  function toggleMute() {
    if (isMuted) {
      updateVolume(currentVolume > 0 ? currentVolume : 50);
      setEqPlaying(true);
      return;
    }
    if (player) player.setMuted(true);
    showMuted(true);
    updateVolumeIcon(0);
    setEqPlaying(false);
  }

  slider.addEventListener('input', () => updateVolume(parseInt(slider.value, 10)));
  for (const button of muteButtons) button.addEventListener('click', toggleMute);
  updateVolume(currentVolume);
}

function updateVolumeIcon(vol) {
  const inner = document.getElementById('vol-wave-1');
  const outer = document.getElementById('vol-wave-2');
  if (inner) inner.style.opacity = vol > 30 ? '1' : '0.2';
  if (outer) outer.style.opacity = vol > 60 ? '1' : '0.2';
}

// ---------------------------------------------------------------------------------------------
// Now-playing feed

function startPolling() {
  fetchNowPlaying();
  setInterval(fetchNowPlaying, CONFIG.pollInterval);
}

async function fetchNowPlaying() {
  try {
    const response = await fetch(CONFIG.nowPlayingUrl, { cache: 'no-store' });
    if (!response.ok) return;
    const data = await response.json();
    updateNowPlaying(data);
  } catch (err) {
    console.debug('[NTH] Now Playing fetch failed:', err instanceof Error ? err.message : String(err));
  }
}

// Values from the record are always set as text; only the stars, built from a number, are markup.
function setText(id, value) {
  const element = document.getElementById(id);
  if (element) element.textContent = value;
}

// A field's value in its text form, at most MAX_FIELD_LENGTH long, never ending in half of a
// surrogate pair.
function fieldText(value) {
  const text = String(value);
  if (text.length <= MAX_FIELD_LENGTH) return text;
  const cut = text.slice(0, MAX_FIELD_LENGTH);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

function updateNowPlaying(data) {
  const { artist, title, next_artist: nextArtist, next_title: nextTitle, rating, segment } = data;

  if (artist) setText('np-artist', fieldText(artist));
  if (title) setText('np-title', fieldText(title));
  if (nextArtist && nextTitle) {
    setText('np-next-track', fieldText(nextArtist) + ' \u2014 ' + fieldText(nextTitle));
  }
  if (rating !== undefined) {
    const stars = document.getElementById('np-rating');
    if (stars) stars.innerHTML = renderStars(rating);
  }
  if (segment) setText('segment-name', fieldText(segment));
  if (artist && title) setText('mini-track', fieldText(artist) + ' \u2014 ' + fieldText(title));
}

function starRun(count) {
  return Math.min(Math.max(count, 0), MAX_STAR_RUN);
}

// Ratings count half stars: 10 is five full stars.
function renderStars(rating) {
  const value = Number(rating);
  if (Number.isNaN(value)) return '';
  const full = Math.floor(value / 2);
  const half = value % 2 === 1;
  const empty = 5 - full - (half ? 1 : 0);
  return '\u2605'.repeat(starRun(full)) + (half ? '\u2BEA' : '') +
    '<span style="color:var(--text-dim)">\u2606</span>'.repeat(starRun(empty));
}

// ---------------------------------------------------------------------------------------------
// Window modes and page actions

const isDesktopEnv = typeof window.__DESKTOP_INTERNALS__ !== 'undefined';

// The bridge, when the page runs in the desktop host; otherwise null and the browser's own calls
// stand in.
function desktopBridge() {
  return isDesktopEnv && window.__DESKTOP__ ? window.__DESKTOP__ : null;
}

function showLayout(mini) {
  const full = document.getElementById('app-full');
  const compact = document.getElementById('app-mini');
  if (mini) {
    if (full) full.style.display = 'none';
    if (compact) compact.style.display = 'block';
  } else {
    if (compact) compact.style.display = 'none';
    if (full) full.style.display = 'flex';
  }
}

// The window is hidden while it changes size so that the half-resized layout is never seen.
async function switchLayout(mini, width, height, failureText) {
  const bridge = desktopBridge();
  if (!bridge) {
    showLayout(mini);
    return;
  }
  try {
    const win = bridge.currentWindow();
    await win.hide();
    showLayout(mini);
    await win.setLogicalSize(width, height);
    await win.setAlwaysOnTop(mini);
    await win.show();
  } catch (err) {
    console.warn(failureText, err);
    showLayout(mini);
  }
}

function switchToMini() {
  return switchLayout(true, 360, 48, '[NTH] Mini-mode resize failed:');
}

function switchToFull() {
  return switchLayout(false, 400, 460, '[NTH] Full-mode resize failed:');
}

async function minimizeToTray() {
  const bridge = desktopBridge();
  if (!bridge) return;
  try {
    await bridge.currentWindow().minimize();
  } catch (err) {
    console.warn('[NTH] Minimize failed:', err);
  }
}

async function closeApp() {
  const bridge = desktopBridge();
  if (bridge) {
    try {
      await bridge.currentWindow().close();
      return;
    } catch (err) {
      // Fall through to the browser's own close.
    }
  }
  window.close();
}

async function desktopOpenUrl(url) {
  const bridge = desktopBridge();
  if (bridge) {
    try {
      await bridge.openExternal(url);
      return;
    } catch (err) {
      // Fall through to the browser's own window.
    }
  }
  window.open(url, '_blank');
}

function initEventListeners() {
  const actions = [
    ['btn-mini', switchToMini],
    ['btn-minimize', minimizeToTray],
    ['btn-close', closeApp],
    ['btn-playstop', togglePlayStop],
    ['mini-expand', switchToFull],
    ['mini-close', closeApp],
    ['btn-twitch', () => desktopOpenUrl(CONFIG.twitchUrl)],
    ['btn-discord', () => desktopOpenUrl(CONFIG.discordUrl)],
  ];
  for (const [id, action] of actions) {
    const element = document.getElementById(id);
    if (element) element.addEventListener('click', () => { action(); });
  }
}

document.addEventListener('DOMContentLoaded', () => {
  console.log('[NTH] NovaTideHum Player starting...');
  initEventListeners();
  // The volume control comes before the player: applying a volume unmutes an existing player,
  // and the player must stay muted until its first playback.
  initVolumeControl();
  initTwitchEmbed();
  startPolling();
});
