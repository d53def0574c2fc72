// The stand-in site's player bar. Like the real site's player it keeps its audio element out of the
// document, sets the media session's metadata and playback state as it plays and pauses, and keeps
// the session's position state up to date. It also reports what it does to /__test/beacon so that
// end-to-end tests can see the page's side without a debugger.
(() => {
  'use strict';
  const song = JSON.parse(document.getElementById('song-data').textContent);
  const $ = (id) => document.getElementById(id);
  const session = 'mediaSession' in navigator ? navigator.mediaSession : null;
  const audio = new Audio();
  audio.preload = 'metadata';

  const finite = (n) => (Number.isFinite(n) ? n : null);
  function beacon(event, extra) {
    const body = JSON.stringify({
      event,
      page: location.pathname,
      song: song.id,
      currentTime: audio.currentTime,
      duration: finite(audio.duration),
      paused: audio.paused,
      playbackState: session ? session.playbackState : null,
      ...extra,
    });
    try {
      fetch('/__test/beacon', {
        method: 'POST',
        body,
        headers: { 'content-type': 'application/json' },
        keepalive: true,
      }).catch(() => {});
    } catch (e) {
      // An old engine without fetch keepalive: the report is only a convenience.
    }
  }

  function setMetadata() {
    if (!session || typeof MediaMetadata !== 'function') return;
    session.metadata = new MediaMetadata({
      title: song.title,
      artist: song.artist,
      album: song.album,
      artwork: [
        { src: '/brand/icon-192.png', sizes: '192x192', type: 'image/png' },
        { src: '/brand/icon-512.png', sizes: '512x512', type: 'image/png' },
      ],
    });
  }

  function setPosition() {
    if (!session || typeof session.setPositionState !== 'function') return;
    const d = audio.duration;
    if (!Number.isFinite(d) || d <= 0) return;
    try {
      session.setPositionState({
        duration: d,
        position: Math.min(Math.max(audio.currentTime, 0), d),
        playbackRate: audio.playbackRate || 1,
      });
    } catch (e) {
      // Out-of-range values during a seek are harmless; the next timeupdate corrects them.
    }
  }

  const fmt = (s) => {
    const t = Number.isFinite(s) ? Math.floor(s) : 0;
    return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
  };
  // The label is replaced only when it changes: WebKit drops a click whose press landed on a text
  // node that left the document before the release, and timeupdate renders several times a second.
  function render() {
    const playing = !audio.paused && !audio.ended;
    const btn = $('play');
    const label = playing ? 'Pause' : 'Play';
    if (btn.textContent !== label) btn.textContent = label;
    btn.classList.toggle('is-playing', playing);
    document.body.dataset.player = playing ? 'playing' : audio.currentTime > 0 ? 'paused' : 'idle';
    const d = finite(audio.duration) || song.seconds;
    $('progress-fill').style.width = `${Math.min(100, (audio.currentTime / d) * 100)}%`;
    $('time').textContent = `${fmt(audio.currentTime)} / ${fmt(d)}`;
  }

  function start() {
    setMetadata();
    let p;
    try {
      p = audio.play();
    } catch (e) {
      beacon('play-rejected', { error: String(e) });
      return;
    }
    if (p && typeof p.catch === 'function') {
      p.catch((e) => {
        beacon('play-rejected', { error: String(e) });
        render();
      });
    }
  }

  $('play').addEventListener('click', () => {
    if (audio.paused) start();
    else audio.pause();
  });
  $('seek').addEventListener('click', () => {
    const d = finite(audio.duration) || song.seconds;
    audio.currentTime = Math.min(audio.currentTime + 10, Math.max(d - 0.5, 0));
  });
  const popup = $('open-popup');
  if (popup) popup.addEventListener('click', () => window.open(popup.dataset.href, '_blank'));

  audio.addEventListener('play', () => {
    if (session) session.playbackState = 'playing';
    render();
    beacon('play');
  });
  audio.addEventListener('playing', () => {
    setPosition();
    beacon('playing');
  });
  audio.addEventListener('pause', () => {
    if (session) session.playbackState = 'paused';
    render();
    beacon('pause');
  });
  audio.addEventListener('ended', () => {
    if (session) session.playbackState = 'paused';
    render();
    beacon('ended');
  });
  audio.addEventListener('seeked', () => {
    setPosition();
    render();
    beacon('seeked');
  });
  audio.addEventListener('durationchange', () => {
    setPosition();
    render();
  });
  audio.addEventListener('error', () => {
    const err = audio.error;
    beacon('error', { code: err ? err.code : null, message: err ? err.message : null });
  });
  let lastReport = 0;
  audio.addEventListener('timeupdate', () => {
    render();
    const now = performance.now();
    if (now - lastReport >= 1000) {
      lastReport = now;
      setPosition();
      beacon('timeupdate');
    }
  });

  // A streamed song's script (static/mse_player.js) feeds the element itself.
  if (song.mse && typeof window.__standinStream === 'function') window.__standinStream(audio, song, beacon);
  else audio.src = song.src;

  render();
  beacon('load', {
    mediaSession: !!session,
    mediaMetadata: typeof MediaMetadata === 'function',
    userAgent: navigator.userAgent,
  });
  window.__player = { audio, song, start, pause: () => audio.pause() };
})();
