// Feeds the player's audio element through Media Source Extensions, as streaming music sites do:
// the element's src is a blob: URL of a MediaSource; the initialization segment and then the
// media segments are fetched and appended one after another, each once the previous append has
// finished, and endOfStream() follows the last. Where the song's data says so, the length is set
// on the MediaSource first, as a player does from its manifest; where it sets a buffering goal,
// a segment is fetched only while less than that is buffered past the playing position. Reports
// go through the player's beacon ("mse-init", "mse-ended", "mse-error").
(() => {
  'use strict';
  const ranges = (r) => Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)]);

  function append(buffer, data) {
    return new Promise((resolve, reject) => {
      const done = () => {
        buffer.removeEventListener('updateend', done);
        buffer.removeEventListener('error', failed);
        resolve();
      };
      const failed = () => {
        buffer.removeEventListener('updateend', done);
        buffer.removeEventListener('error', failed);
        reject(new Error('appendBuffer failed'));
      };
      buffer.addEventListener('updateend', done);
      buffer.addEventListener('error', failed);
      buffer.appendBuffer(data);
    });
  }

  // Resolves once less than `ahead` seconds are buffered past the playing position.
  function wanted(audio, buffer, ahead) {
    const short = () => {
      const r = buffer.buffered;
      return r.length === 0 || r.end(r.length - 1) - audio.currentTime < ahead;
    };
    if (short()) return Promise.resolve();
    return new Promise((resolve) => {
      const poll = () => {
        if (!short()) return;
        audio.removeEventListener('timeupdate', poll);
        audio.removeEventListener('seeking', poll);
        resolve();
      };
      audio.addEventListener('timeupdate', poll);
      audio.addEventListener('seeking', poll);
    });
  }

  window.__standinStream = (audio, song, report) => {
    const { mime, segments, durationFrom, ahead } = song.mse;
    if (typeof MediaSource !== 'function' || !MediaSource.isTypeSupported(mime)) {
      report('mse-error', { error: `MediaSource does not take ${mime}` });
      return;
    }
    const source = new MediaSource();
    source.addEventListener(
      'sourceopen',
      async () => {
        URL.revokeObjectURL(audio.src);
        try {
          const buffer = source.addSourceBuffer(mime);
          if (durationFrom === 'manifest') source.duration = song.seconds;
          for (let i = 0; i < segments.length; i++) {
            if (ahead) await wanted(audio, buffer, ahead);
            const response = await fetch(segments[i]);
            if (!response.ok) throw new Error(`${segments[i]}: status ${response.status}`);
            await append(buffer, await response.arrayBuffer());
            if (i === 0) report('mse-init', { sourceDuration: Number.isFinite(source.duration) ? source.duration : String(source.duration) });
          }
          source.endOfStream();
          report('mse-ended', { segments: segments.length, buffered: ranges(buffer.buffered), sourceDuration: source.duration });
        } catch (e) {
          report('mse-error', { error: String(e) });
        }
      },
      { once: true },
    );
    audio.src = URL.createObjectURL(source);
  };
})();
