"use strict";
(async () => {
  const invoke = window.__CORVANE__.invoke;
  const frame = document.querySelector("iframe");
  await new Promise((resolve) => {
    if (frame.contentDocument && frame.contentDocument.readyState === "complete") resolve();
    else frame.addEventListener("load", resolve, { once: true });
  });
  const report = {
    ua: navigator.userAgent,
    initRan: window.__initRan || 0,
    frameInitRan: frame.contentWindow.__initRan || 0,
    bridge: typeof window.__CORVANE__ === "object",
  };
  location.assign("blocked.html");
  history.pushState({}, "", "#pushed");
  await invoke("site_report", report);
})();
