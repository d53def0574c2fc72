// Corvane media reporter.
//
// Runs at the start of every page load of the site webview, before the site's
// own scripts. It reads what plays the way the system's media controls do (the
// page's media session plus the clock of the audio element that plays) and
// reports it to the native side through the shell bridge's "presence" command.
// It only observes: every browser function it wraps still runs and returns as
// before.
//
// The native side writes the site origin over the token below before handing
// the text to the webview.
(function () {
  "use strict";

  const SITE_ORIGIN = "__CORVANE_SITE_ORIGIN__";

  // Only the site's own top-level pages; never another origin, never a frame.
  let top = false;
  try {
    top = window.top === window.self;
  } catch (_) {
    top = false;
  }
  if (!top || window.location.origin !== SITE_ORIGIN) return;

  const MAX_DECKS = 8;
  const DEBOUNCE_MS = 150;
  const POLL_MS = 1000;
  const SEEK_MS = 2000;
  const SCAN_RATE = 2;
  const TITLE_LINK = "a.pl-bar__title[href]";

  // Weak references to audio elements that started to play, oldest first. The
  // site's player never attaches its elements to the document, so they are
  // found through play(); holding them weakly lets dropped ones disappear.
  let decks = [];
  const heard = new WeakSet();
  // Elements that said they wait for data ("waiting", "stalled") and have not
  // said since that they play on. Their clock stands while the page still says
  // "playing"; that is buffering, not a seek.
  const starving = new WeakSet();
  // While the element that counts starves: the position it stood at when the
  // stall was first seen (or at the last update sent during it).
  let held = null;
  // The position that the last check read.
  let lastPosition = NaN;
  // Last position report of the site's player, with `at` on the monotonic clock.
  let position = null;
  let sentKey = "";
  let sentStart = 0;
  let timer = 0;

  const session = "mediaSession" in navigator ? navigator.mediaSession : null;
  const hasSession = session !== null && session !== undefined && typeof MediaSession === "function";

  function watch(el) {
    for (let i = decks.length - 1; i >= 0; i--) {
      const held = decks[i].deref();
      if (held === undefined || held === el) decks.splice(i, 1);
    }
    decks.push(new WeakRef(el));
    if (decks.length > MAX_DECKS) decks.shift();
    if (!heard.has(el)) {
      heard.add(el);
      for (const type of ["play", "pause", "ended", "seeking", "seeked", "durationchange", "ratechange"]) {
        el.addEventListener(type, soon);
      }
      for (const type of ["waiting", "stalled"]) {
        el.addEventListener(type, function () {
          starving.add(el);
          soon();
        });
      }
      for (const type of ["playing", "canplay", "canplaythrough", "emptied"]) {
        el.addEventListener(type, function () {
          starving.delete(el);
          soon();
        });
      }
    }
    soon();
  }

  // The element whose clock counts: the newest one that plays (the incoming
  // one during a crossfade), else the newest one still alive.
  function current() {
    let newest = null;
    for (let i = decks.length - 1; i >= 0; i--) {
      const el = decks[i].deref();
      if (el === undefined) continue;
      if (newest === null) newest = el;
      if (!el.paused && !el.ended) return el;
    }
    return newest;
  }

  // Whether the element plays without data to play: its clock stands. A flag
  // left from a "stalled" while the buffer still held enough does no harm: the
  // held position is then left behind as the clock moves on, and the test in
  // check() becomes the plain one.
  function starved(el) {
    if (el === null || el.paused || el.ended) return false;
    return el.readyState < HTMLMediaElement.HAVE_FUTURE_DATA || starving.has(el);
  }

  function absolute(text) {
    try {
      return new URL(String(text), window.location.href).href;
    } catch (_) {
      return "";
    }
  }

  // A surrogate pair, or a lone half of one.
  const SURROGATES = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

  // The value as a well-formed string. Sites that cut their texts by UTF-16
  // units leave half an emoji at the cut; each lone half becomes U+FFFD, so
  // that the native side gets a text it can read.
  function text(value) {
    let s = "";
    if (typeof value === "string") s = value;
    else if (value !== undefined && value !== null) s = String(value);
    return s.replace(SURROGATES, function (found) {
      return found.length === 2 ? found : "\uFFFD";
    });
  }

  // Size of an image: the largest whole number that starts a word of its
  // `sizes` ("512x512" counts 512, "any" and no sizes count 0).
  function imageSize(image) {
    let size = 0;
    for (const word of text(image.sizes).split(/[\t\n\f\r ]+/)) {
      const digits = /^[0-9]+/.exec(word);
      if (digits !== null) size = Math.max(size, parseInt(digits[0], 10));
    }
    return size;
  }

  function artwork(list) {
    if (list === undefined || list === null || list.length === 0) return "";
    let kept = list[0];
    let keptSize = imageSize(kept);
    for (let i = 1; i < list.length; i++) {
      const size = imageSize(list[i]);
      if (size > keptSize) {
        kept = list[i];
        keptSize = size;
      }
    }
    // An empty src would resolve to the page itself, which is no image.
    const src = kept === undefined || kept === null ? "" : text(kept.src);
    return src === "" ? "" : absolute(src);
  }

  function songUrl() {
    const link = document.querySelector(TITLE_LINK);
    if (link === null) return window.location.origin + "/";
    return absolute(link.getAttribute("href"));
  }

  function snapshot() {
    const metadata = hasSession ? session.metadata : null;
    const playback = hasSession ? session.playbackState : "none";
    if (metadata === null || metadata === undefined || text(metadata.title) === "" || playback === "none") {
      return { state: "none" };
    }
    const update = {
      state: playback === "playing" ? "playing" : "paused",
      title: text(metadata.title),
      artist: text(metadata.artist),
      album: text(metadata.album),
      artwork: artwork(metadata.artwork),
      position: 0,
      duration: 0,
      url: songUrl(),
    };
    const el = current();
    const length = el === null ? NaN : el.duration;
    if (Number.isFinite(length) && length > 0) {
      update.position = el.currentTime;
      update.duration = length;
    } else if (position !== null) {
      // Extrapolate from the last report. The bridge reads numbers only, so
      // anything non-finite the site put in its report counts as absent.
      const reported = Number.isFinite(position.position) ? position.position : 0;
      let rate = 0;
      if (update.state === "playing") {
        rate = Number.isFinite(position.playbackRate) && position.playbackRate !== 0 ? position.playbackRate : 1;
      }
      const passed = (performance.now() - position.at) / 1000;
      update.duration = position.duration;
      update.position = Math.min(position.duration, reported + passed * rate);
    }
    return update;
  }

  function send(update) {
    try {
      const bridge = window.__CORVANE__;
      Promise.resolve(bridge.invoke("presence", { update: update })).catch(function () {});
    } catch (_) {
      // No bridge or a refused call: the next change or clock jump tries again.
    }
  }

  function check() {
    const shot = snapshot();
    const known = shot.duration > 0;
    const key = [
      shot.state,
      text(shot.title),
      text(shot.artist),
      text(shot.album),
      text(shot.artwork),
      text(shot.url),
      known ? String(Math.round(shot.duration)) : "0",
    ].join("\n");
    const start = Date.now() - (shot.position || 0) * 1000;
    const el = current();
    const scanning = el !== null && el.playbackRate > SCAN_RATE;
    let due =
      key !== sentKey ||
      (shot.state === "playing" && known && !scanning && Math.abs(start - sentStart) >= SEEK_MS);
    // A stall moves the start as the standing clock falls behind. Only a move
    // of the position itself (a seek during the stall) counts then; once data
    // flows again, the one update for the time lost goes out as a jump.
    const stalled = starved(el);
    // The same holds for a clock that stands with no sign of a stall: a play()
    // whose promise never settles leaves the page saying "playing" and the
    // element at 0, with neither an event nor a drop of its ready state. A
    // position that has not moved since the last check is no seek.
    const standing = shot.state === "playing" && shot.position === lastPosition;
    lastPosition = shot.position;
    if (
      due &&
      key === sentKey &&
      (standing || (stalled && held !== null && Math.abs(shot.position - held) * 1000 < SEEK_MS))
    ) {
      due = false;
    }
    if (!stalled) held = null;
    else if (held === null || due) held = shot.position;
    if (!due) return;
    // Counted as sent before the call, so a failed send is not retried at once.
    sentKey = key;
    sentStart = start;
    send(shot);
  }

  // One check per burst of events, 150 ms after the burst's first event.
  function soon() {
    if (timer !== 0) return;
    timer = setTimeout(function () {
      timer = 0;
      check();
    }, DEBOUNCE_MS);
  }

  const proto = HTMLMediaElement.prototype;
  const originalPlay = proto.play;
  proto.play = {
    play() {
      try {
        if (this instanceof HTMLAudioElement) watch(this);
      } catch (_) {
        // Never let the reporter stand in the way of the page's own play().
      }
      return originalPlay.apply(this, arguments);
    },
  }.play;

  if (hasSession) {
    const sessionProto = MediaSession.prototype;
    const originalSetPositionState = sessionProto.setPositionState;
    if (typeof originalSetPositionState === "function") {
      sessionProto.setPositionState = {
        setPositionState(state) {
          try {
            if (state !== undefined && state !== null && Number.isFinite(state.duration)) {
              position = {
                duration: state.duration,
                position: state.position,
                playbackRate: state.playbackRate,
                at: performance.now(),
              };
            } else {
              position = null;
            }
          } catch (_) {
            position = null;
          }
          soon();
          return originalSetPositionState.apply(this, arguments);
        },
      }.setPositionState;
    }

    // The player sets these on every change of song and of play/pause, so a
    // check follows at once instead of at the next poll (which a hidden
    // window runs only now and then).
    for (const name of ["playbackState", "metadata"]) {
      const descriptor = Object.getOwnPropertyDescriptor(sessionProto, name);
      if (descriptor === undefined || typeof descriptor.set !== "function") continue;
      const originalSet = descriptor.set;
      Object.defineProperty(sessionProto, name, {
        ...descriptor,
        set: {
          [name](value) {
            originalSet.call(this, value);
            soon();
          },
        }[name],
      });
    }
  }

  setInterval(check, POLL_MS);
})();
