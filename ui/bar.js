"use strict";

// The title bar's page script. Every state change arrives as a call on `window.qx` from the native
// side, or is fetched once at start with `bar_state`; the page itself only turns clicks into `bar`
// commands.
(() => {
  // The bridge is looked up per call, so a call never throws synchronously; a missing bridge is
  // just a rejected promise, which every caller drops.
  const invoke = (command, args = {}) => {
    try {
      return Promise.resolve(window.__CORVANE__.invoke(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  };

  const bar = document.querySelector(".bar");
  const now = document.querySelector(".now");
  const maxButton = document.querySelector("[data-max]");
  const reload = document.querySelector(".reload");
  const notice = document.querySelector(".notice");
  const back = document.querySelector('[data-nav="back"]');
  const forward = document.querySelector('[data-nav="forward"]');
  const nowTitle = now.querySelector(".now-title");
  const nowArtist = now.querySelector(".now-artist");

  let blurTimer;
  let noticeTimer;

  // Restart the turn even while one is still running: dropping the class and reading the layout
  // makes the engine see an animation-less state before the class comes back.
  const spin = () => {
    reload.classList.remove("spin");
    void reload.offsetWidth;
    reload.classList.add("spin");
  };
  reload.addEventListener("animationend", () => reload.classList.remove("spin"));

  for (const el of document.querySelectorAll("[data-act]")) {
    el.addEventListener("click", () => {
      const action = el.dataset.act;
      if (action === "reload") spin();
      invoke("bar", { action }).catch(() => {});
    });
  }

  document.addEventListener("contextmenu", (e) => e.preventDefault());
  // Ctrl+wheel would zoom the bar out of its fixed height.
  document.addEventListener("wheel", (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { passive: false });

  const qx = {
    max(on) {
      const label = on ? "Restore" : "Maximize";
      maxButton.textContent = on ? "\uE923" : "\uE922";
      maxButton.title = label;
      maxButton.setAttribute("aria-label", label);
    },

    // Focus moving between the bar and the site reports a loss and a gain in quick succession;
    // the delay keeps the bar from blinking then.
    focus(on) {
      clearTimeout(blurTimer);
      blurTimer = undefined;
      if (on) {
        bar.classList.remove("blur");
      } else {
        blurTimer = setTimeout(() => {
          blurTimer = undefined;
          bar.classList.add("blur");
        }, 120);
      }
    },

    nav(state) {
      back.disabled = !state.back;
      forward.disabled = !state.forward;
    },

    loading(on) {
      bar.toggleAttribute("data-loading", !!on);
    },

    notice(text) {
      clearTimeout(noticeTimer);
      notice.textContent = text;
      notice.setAttribute("data-on", "");
      noticeTimer = setTimeout(() => {
        noticeTimer = undefined;
        notice.removeAttribute("data-on");
      }, 8000);
    },

    // Hiding keeps the last texts, so the fade-out shows the song that just ended.
    now(n) {
      const shown = !!n && typeof n.title === "string" && n.title !== "" &&
        (n.state === "playing" || n.state === "paused");
      if (shown) {
        const artist = typeof n.artist === "string" ? n.artist : "";
        nowTitle.textContent = n.title;
        nowArtist.textContent = artist;
        now.title = n.title + (artist ? " by " + artist : "") + "\nGo to song";
        now.dataset.state = n.state;
      } else {
        now.removeAttribute("data-state");
      }
      now.tabIndex = shown ? 0 : -1;
      now.setAttribute("aria-hidden", shown ? "false" : "true");
    },
  };
  window.qx = qx;

  invoke("bar_state").then((s) => {
    qx.max(s.maximized);
    qx.nav(s.nav);
    qx.loading(s.loading);
    qx.now(s.now);
  }).catch(() => {});
})();
