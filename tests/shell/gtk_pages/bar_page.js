"use strict";
(async () => {
  const invoke = window.__CORVANE__.invoke;
  const report = {};
  report.echo = await invoke("echo", { a: 1 });
  try { await invoke("nope"); } catch (e) { report.refused = e; }
  try { await invoke("fail"); } catch (e) { report.failed = e; }
  report.orderedText = JSON.stringify(await invoke("ordered"));
  try { window.__CORVANE__ = null; } catch (e) { /* strict mode: read-only */ }
  report.frozen = typeof window.__CORVANE__.invoke === "function";

  // The drag region: a press on an empty part, the press that makes a double-click, and a press
  // on a control, which must not move the window.
  const region = document.querySelector("[data-corvane-drag-region]");
  const press = (el, detail) =>
    el.dispatchEvent(new MouseEvent("mousedown", { button: 0, detail, bubbles: true, cancelable: true }));
  press(region.querySelector(".empty"), 1);
  press(region.querySelector(".empty"), 2);
  press(region.querySelector("button"), 1);
  report.evalMarker = window.__evalMarker;
  report.inlineRan = window.__inlineRan === true;
  await invoke("bar_report", report);
})();
