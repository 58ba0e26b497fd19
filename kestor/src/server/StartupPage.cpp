/*
 * Builds the HTML page shown while the gateway starts, complete in one string with its styles,
 * scripts and logo. The template is filled once, on the first call, and the same string is
 * returned from then on. In the browser the page polls /health/startup, shows the phase it gets
 * and reloads itself once the status is "ready". It therefore depends on the keys "status" and
 * "phase" written by startupStatusJson.
 */
#include <string>

#include "server/StartupGate.h"

namespace ostrel::api {

namespace {

// The mark: a ring that turns once every 4.8 s around a steady core, one
// variant per theme.
std::string productMark(const char* cls, const char* ring, const char* core) {
    // The ring's circumference is 2 * pi * 62, about 390, so a dash of 290 and a gap of 100 leave
    // a single opening of roughly a quarter, which makes the turning visible. The core's path
    // stands outside the animated group and so keeps still. The arguments go into the markup
    // unescaped; both callers pass literals.
    return std::string("<svg class=\"") + cls +
           "\" width=\"150\" height=\"150\" viewBox=\"0 0 150 150\" aria-hidden=\"true\">"
           "<g><circle cx=\"75\" cy=\"75\" r=\"62\" fill=\"none\" stroke=\"" + ring +
           "\" stroke-width=\"6\" stroke-dasharray=\"290 100\" stroke-linecap=\"round\"/>"
           "<animateTransform attributeName=\"transform\" type=\"rotate\" from=\"0 75 75\" to=\"360 75 75\" "
           "dur=\"4.8s\" repeatCount=\"indefinite\"/></g>"
           "<path d=\"M75 38 L107 75 L75 112 L43 75 Z\" fill=\"" + core + "\"/></svg>";
}

// The first script sets data-theme in the head, before the body is drawn; storage access may
// throw, hence its try. A new poll is scheduled only after the last one has ended, so polls never
// overlap. Five failures in a row change the text and stretch the pause from 1000 to 2500 ms; one
// good answer resets the count. The reload waits 400 ms so that the 350 ms fade can finish. The
// seconds shown count from page load and appear from 3 s on. The text must not contain the raw
// string's closing delimiter.
const char* kTemplate = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ostrel Kestor — Starting</title>
<script>
(function () {
  var t = "system";
  try {
    var v = window.localStorage.getItem("ostrel.theme");
    if (v === "system" || v === "light" || v === "dark") t = v;
  } catch (e) { t = "system"; }
  if (t === "system") {
    t = (!window.matchMedia || window.matchMedia("(prefers-color-scheme: light)").matches) ? "light" : "dark";
  }
  document.documentElement.setAttribute("data-theme", t);
})();
</script>
<style>
:root { --bg:#f4f5f7; --text:#1b2030; --bright:#0c0e13; --dim:#5e6575; --line:#e0e3e9; --accent:#1f5fff;
  --wash:rgba(255, 255, 255, 0.60); --hint:#5e6575; }
:root[data-theme="dark"] { --bg:#0a0b0e; --text:#d8dbe2; --bright:#f1f2f5; --dim:#808696; --line:#262a33;
  --accent:#5c8dff; --wash:rgba(19, 21, 26, 0.60); --hint:#808696; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { background: var(--bg); color: var(--text); display: flex; align-items: center; justify-content: center;
  font-family: "Geist", "Segoe UI", system-ui, -apple-system, sans-serif; }
body::before { content: ""; position: fixed; inset: 0; pointer-events: none;
  background: radial-gradient(80% 60% at 50% 38%, var(--wash), transparent 70%); }
.card { position: relative; display: flex; flex-direction: column; align-items: center; padding: 2rem;
  max-width: 30rem; width: 100%; transition: opacity .35s; }
body.ready .card { opacity: 0; }
.logo { width: 150px; height: 150px; }
:root[data-theme="dark"] .logo-light, :root:not([data-theme="dark"]) .logo-dark { display: none; }
h1 { margin: 1.2rem 0 .4rem; font-size: 1.35rem; font-weight: 600; letter-spacing: .45em; color: var(--bright); }
h1 span { color: var(--dim); font-weight: 400; }
.starting { color: var(--accent); font-size: .8rem; text-transform: uppercase; letter-spacing: .18em; }
.bar { position: relative; width: 100%; max-width: 21rem; height: 4px; margin: 1.4rem 0; overflow: hidden;
  background: var(--line); border-radius: 999px; }
.beam { position: absolute; top: 0; bottom: 0; width: 40%; border-radius: 999px;
  background: linear-gradient(90deg, #cb1eff, #2a42ff 16%, #15e4ff 32%, #06aa00 48%, #fff805 64%, #ff5502 80%, #ff0000);
  animation: slide 2.4s linear infinite; }
@keyframes slide { from { left: -40%; } to { left: 100%; } }
.phase { font-size: .95rem; }
.dots::after { content: ""; animation: dots 1.5s steps(4, end) infinite; }
@keyframes dots { 0% { content: ""; } 25% { content: "."; } 50% { content: ".."; } 75% { content: "..."; } }
#elapsed { font-size: .75rem; color: var(--dim); font-variant-numeric: tabular-nums; min-height: 1em; margin-top: .4rem; }
.hint { position: fixed; bottom: 1rem; left: 0; right: 0; text-align: center; font-size: .72rem; color: var(--hint); }
@media (prefers-reduced-motion: reduce) { .beam, .dots::after { animation: none; } }
</style>
</head>
<body>
<div class="card">
<!--ostrel-logo-->
<h1>OSTREL <span>KESTOR</span></h1>
<div class="starting">Kestor starting</div>
<div class="bar"><div class="beam"></div></div>
<div class="phase"><span id="phase">Starting</span><span class="dots"></span></div>
<div id="elapsed"></div>
</div>
<div class="hint">This page refreshes automatically when Kestor is ready.</div>
<script>
(function () {
  var t0 = Date.now(), failures = 0, done = false;
  var phaseEl = document.getElementById("phase"), elapsedEl = document.getElementById("elapsed");
  function tick() {
    if (done) return;
    var s = Math.floor((Date.now() - t0) / 1000);
    elapsedEl.textContent = s >= 3 ? s + "s" : "";
    setTimeout(tick, 1000);
  }
  function poll() {
    if (done) return;
    fetch("/health/startup", { cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        failures = 0;
        if (j.status === "ready") {
          done = true;
          phaseEl.textContent = "Ready";
          document.body.classList.add("ready");
          setTimeout(function () { location.reload(); }, 400);
          return;
        }
        if (j.phase) phaseEl.textContent = j.phase;
        setTimeout(poll, 1000);
      })
      .catch(function () {
        failures += 1;
        if (failures >= 5) phaseEl.textContent = "Waiting for Kestor";
        setTimeout(poll, failures >= 5 ? 2500 : 1000);
      });
  }
  tick();
  poll();
})();
</script>
</body>
</html>
)HTML";

}  // namespace

const std::string& renderStartupPage() {
    // Initialised once even when several threads ask first at the same time; the reference stays
    // valid until static destruction.
    static const std::string page = [] {
        std::string html = kTemplate;
        const std::string marker = "<!--ostrel-logo-->";
        // Both variants go into the page and the style sheet hides one by data-theme, so these
        // class names must match its selectors. Without the attribute the light one shows.
        const std::string mark = productMark("logo logo-dark", "#5c8dff", "#d8dbe2") +
                                 productMark("logo logo-light", "#1f5fff", "#1b2030");
        // The marker must stay in the template: if find returned npos, replace would throw
        // std::out_of_range.
        html.replace(html.find(marker), marker.size(), mark);
        return html;
    }();
    return page;
}

}  // namespace ostrel::api
