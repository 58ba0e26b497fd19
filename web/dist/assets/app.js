// A small stand-in for the browser HMI: signs the operator in, shows the gateway status, and
// at /runtime/<project> the project's screens with live values, tag writes and the kiosk's host actions.
(function () {
  "use strict";
  var tokenKey = "ostrel.token";
  var userKey = "ostrel.user";
  var R = null;
  var project = null;       // name from the address, or null on the status page
  var screens = [];
  var pages = [];
  var current = null;
  var renderer = null;
  var live = {};
  // Keyed by component id, which a project can name "__proto__" or "constructor": no prototype.
  var pending = Object.create(null);
  var frameQueued = false;
  var socket = null;
  // The socket is open and, with a token, past its sign-in: subscriptions sent now count.
  var socketReady = false;
  var retry = 0;
  var retryTimer = null;
  // The gateway answers every "ping" with a "pong": a socket that stays silent past the deadline
  // (a gateway hung, a cable pulled with the socket still looking open) counts as lost.
  var pingEveryMs = 5000;
  var answerWithinMs = 10000;
  var pingTimer = null;
  var answerTimer = null;
  var pings = 0;
  // Shown values are fresh from a live socket; false after a loss until fresh values come again.
  var isLive = true;
  // The project's fetch found no gateway: the next ready socket fetches it again.
  var projectUnanswered = false;
  var requests = 0;

  function token() { return sessionStorage.getItem(tokenKey); }
  function el(id) { return document.getElementById(id); }
  function isObject(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

  function toast(text) {
    var box = el("toast");
    box.textContent = String(text).slice(0, 300);
    box.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { box.hidden = true; }, 5000);
  }

  function showUser() {
    var who = el("who");
    who.textContent = "";
    var user = sessionStorage.getItem(userKey);
    el("signin").hidden = !!token();
    if (!token()) return;
    who.append("Signed in as " + (user || "?"));
    var out = document.createElement("button");
    out.textContent = "Sign out";
    out.addEventListener("click", function () {
      sessionStorage.removeItem(tokenKey);
      sessionStorage.removeItem(userKey);
      showUser();
      refresh();
      if (project !== null) { loadProject(); connect(); }
    });
    who.append(out);
  }

  function row(name, value) {
    var tr = document.createElement("tr");
    var a = document.createElement("td");
    var b = document.createElement("td");
    a.textContent = name;
    b.textContent = typeof value === "object" ? JSON.stringify(value) : String(value);
    tr.append(a, b);
    return tr;
  }

  function authHeaders() {
    var headers = {};
    if (token()) headers.Authorization = "Bearer " + token();
    return headers;
  }

  function refresh() {
    if (project !== null) return;
    fetch("/api/status", { headers: authHeaders(), cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (s) {
        var body = el("status").tBodies[0];
        body.textContent = "";
        Object.keys(s).forEach(function (k) { body.append(row(k, s[k])); });
        el("status-note").textContent = s.detail === "full" ? "" : "Sign in to see the full status.";
      })
      .catch(function () { el("status-note").textContent = "The gateway does not answer."; });
  }

  function signIn(ev) {
    ev.preventDefault();
    var form = ev.target;
    el("signin-error").textContent = "";
    fetch("/api/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: form.username.value, password: form.password.value })
    })
      .then(function (r) { return r.json().catch(function () { return {}; }).then(function (j) { return { ok: r.ok, status: r.status, body: j }; }); })
      .then(function (res) {
        if (res.ok && res.body.token) {
          sessionStorage.setItem(tokenKey, res.body.token);
          sessionStorage.setItem(userKey, res.body.username || form.username.value);
          form.reset();
          showUser();
          refresh();
          if (project !== null) { loadProject(); connect(); }
        } else if (res.status === 404) {
          el("signin-error").textContent = "Sign-in is not available on this gateway yet.";
        } else {
          el("signin-error").textContent = String(res.body.error || ("Sign-in failed (" + res.status + ")."));
        }
      })
      .catch(function () { el("signin-error").textContent = "The gateway does not answer."; });
  }

  // --- The project's screens ---------------------------------------------------------------------

  function note(text) { el("runtime-note").textContent = text; }

  function loadProject() {
    // This fetch answers for an earlier one that found no gateway.
    projectUnanswered = false;
    fetch("/api/projects/" + encodeURIComponent(project), { headers: authHeaders(), cache: "no-store" })
      .then(function (r) { return r.json().catch(function () { return {}; }).then(function (j) { return { status: r.status, body: j }; }); })
      .then(function (res) {
        if (res.status === 401) { screens = []; showScreen(null); note("Sign in to see this project."); return; }
        if (res.status !== 200 || !isObject(res.body)) { screens = []; showScreen(null); note("The project \"" + project + "\" was not found."); return; }
        pages = Array.isArray(res.body.pages) ? res.body.pages.filter(isObject) : [];
        screens = Array.isArray(res.body.screens) ? res.body.screens.filter(function (s) { return isObject(s) && isObject(s.root); }) : [];
        if (screens.length === 0) { showScreen(null); note("The project \"" + project + "\" has no screens."); return; }
        note("");
        showScreen(firstScreen());
        // The socket may have signed in before the screen came, with nothing to subscribe then.
        if (socketReady) subscribeAll();
      })
      .catch(function () { projectUnanswered = true; note("The gateway does not answer."); });
  }

  // The page at "/" names the first screen; without one the first screen of the list.
  function firstScreen() { return byRoute("/") || screens[0]; }

  // A route names a page's primary view, or a screen of that route.
  function byRoute(route) {
    for (var i = 0; i < pages.length; ++i)
      if (pages[i].route === route && typeof pages[i].primaryView === "string" && byName(pages[i].primaryView)) return byName(pages[i].primaryView);
    for (var j = 0; j < screens.length; ++j) if (screens[j].route === route) return screens[j];
    return null;
  }

  function byName(name) {
    for (var i = 0; i < screens.length; ++i) if (screens[i].name === name) return screens[i];
    return null;
  }

  function showScreen(screen) {
    current = screen;
    live = {};
    var nav = el("screens");
    nav.textContent = "";
    screens.forEach(function (s) {
      var b = document.createElement("button");
      b.textContent = String(s.name || "");
      if (s === current) b.setAttribute("aria-current", "page");
      b.addEventListener("click", function () { showScreen(s); subscribeAll(); });
      nav.append(b);
    });
    renderer = new R.Renderer(el("screen"), {
      interactive: true,
      liveValue: function (id, key) {
        var k = id + "|" + key;
        return Object.prototype.hasOwnProperty.call(live, k) ? live[k] : undefined;
      },
      writeTag: writeTag,
      onAction: runAction
    });
    renderer.show(screen);
  }

  // --- Live values over /ws/tags, protocol version 1 ---------------------------------------------

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function subscribeAll() {
    send({ type: "unsubscribe_all" });
    R.tagBindings(current).forEach(function (b) {
      var m = { type: "subscribe", id: b.id, path: b.path };
      if (b.transforms) m.transforms = b.transforms;
      send(m);
    });
  }

  function showLive(on) {
    isLive = on;
    // A page cached from before the mark has no element for it.
    var mark = el("not-live");
    if (mark) mark.hidden = on;
  }

  // The values of the last socket are dropped and their components repainted: a subscription the
  // gateway now refuses, or a tag that is gone, leaves no old value shown as if it were live.
  function dropLiveValues() {
    var shown = Object.create(null);
    Object.keys(live).forEach(function (k) { shown[k.slice(0, k.lastIndexOf("|"))] = true; });
    live = {};
    Object.keys(shown).forEach(function (c) { if (renderer) renderer.refresh(c); });
  }

  // Values count as live again once the socket is ready and the gateway has answered its subscriptions
  // (at once for a screen with none).
  function ready() {
    socketReady = true;
    if (projectUnanswered) { projectUnanswered = false; loadProject(); }
    dropLiveValues();
    subscribeAll();
    if (R.tagBindings(current).length === 0) { retry = 0; showLive(true); }
  }

  // The gateway owes an answer (to the opening, the sign-in or a ping) within the deadline.
  function awaitAnswer(ws) {
    if (answerTimer === null) answerTimer = setTimeout(function () { lost(ws); }, answerWithinMs);
  }

  function answered() {
    clearTimeout(answerTimer);
    answerTimer = null;
  }

  function stopWatching() {
    answered();
    clearInterval(pingTimer);
    pingTimer = null;
  }

  // The socket closed or went silent: mark the values, drop it and try again after a growing pause.
  function lost(ws) {
    if (socket !== ws) return;
    stopWatching();
    ws.onopen = ws.onmessage = ws.onclose = null;
    if (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN) ws.close();
    socket = null;
    socketReady = false;
    var delay = Math.min(30000, 500 * Math.pow(2, Math.min(retry++, 6)));
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, delay);
    showLive(false);
  }

  function connect() {
    clearTimeout(retryTimer);
    stopWatching();
    if (socket) { socket.onclose = null; socket.close(1000); socket = null; }
    var scheme = location.protocol === "https:" ? "wss://" : "ws://";
    var ws = new WebSocket(scheme + location.host + "/ws/tags?client=hallix&protocol=1");
    socket = ws;
    socketReady = false;
    awaitAnswer(ws);
    ws.onopen = function () {
      if (socket !== ws) return;
      pingTimer = setInterval(function () {
        awaitAnswer(ws);
        send({ type: "ping", t: ++pings });
      }, pingEveryMs);
      if (token()) send({ type: "auth", token: token() });
      else { answered(); ready(); }
    };
    ws.onmessage = function (ev) {
      if (socket !== ws) return;
      answered();
      if (typeof ev.data !== "string" || ev.data.length > 4 * 1024 * 1024) return;
      var m;
      try { m = JSON.parse(ev.data); } catch (e) { return; }
      if (!isObject(m)) return;
      // The answers to the subscriptions (a value, or none for a tag not there, or a refusal) end the mark.
      if (socketReady && !isLive && (m.type === "tagUpdate" || m.type === "tagMeta" || m.type === "error")) { retry = 0; showLive(true); }
      if (m.type === "authOk") ready();
      else if (m.type === "authFailed") {
        // The token is refused for good (revoked, expired): the gateway closes this socket, and the
        // next one goes without it rather than be refused again and again.
        sessionStorage.removeItem(tokenKey);
        sessionStorage.removeItem(userKey);
        showUser();
        note("The gateway refused this sign-in; sign in again.");
        ready();
      }
      else if (m.type === "tagUpdate" && typeof m.id === "string") onValue(m.id, m.value);
    };
    ws.onclose = function () { lost(ws); };
  }

  function onValue(id, value) {
    var bar = id.lastIndexOf("|");
    if (bar <= 0) return;
    live[id] = value;
    pending[id.slice(0, bar)] = true;
    if (frameQueued) return;
    frameQueued = true;
    requestAnimationFrame(function () {
      frameQueued = false;
      var ids = Object.keys(pending);
      pending = Object.create(null);
      ids.forEach(function (c) { if (renderer) renderer.refresh(c); });
    });
  }

  function writeTag(path, value) {
    if (!token()) { toast("Sign in to operate this screen."); return; }
    fetch("/api/tags/" + encodeURIComponent(String(path).slice(0, 512)), {
      method: "POST",
      headers: Object.assign({ "Content-Type": "application/json" }, authHeaders()),
      body: JSON.stringify({ value: R.typedValue(value) })
    })
      .then(function (r) { return r.json().catch(function () { return {}; }).then(function (j) { return { ok: r.ok, body: j }; }); })
      .then(function (res) { if (!res.ok) toast("Write refused: " + String(res.body.error || res.body.message || "")); })
      .catch(function () { toast("The gateway does not answer."); });
  }

  // --- Host actions: Oculan's page bridge when it is there, the browser's own otherwise ----------

  var bridgeActions = {
    printScreen: "print", printToPdf: "printToPdf", toggleFullScreen: "fullScreen", exitOculan: "exit",
    openExternalUrl: "openExternalUrl", saveFile: "saveFile"
  };

  function hasBridge() { return document.documentElement.getAttribute("data-ostrel-oculan-bridge") === "1"; }

  function runAction(action, component) {
    var type = String(action.type);
    if (type === "writeTag") { writeTag(action.tagPath, action.writeValue); return; }
    if (type === "navigate") {
      var target = byRoute(String(action.route || ""));
      if (target) { showScreen(target); subscribeAll(); }
      return;
    }
    if (!bridgeActions[type]) return;
    var args = {};
    if (type === "printToPdf" && typeof action.fileName === "string") args.fileName = action.fileName;
    if (type === "toggleFullScreen" && typeof action.mode === "string") args.mode = action.mode;
    if (type === "openExternalUrl") args.url = String(action.url || "");
    if (type === "saveFile") {
      args.fileName = String(action.fileName || "");
      args.content = String(action.content || "");
      if (action.encoding === "base64") args.encoding = "base64";
    }
    if (hasBridge()) {
      var id = "hmi-" + (++requests);
      document.dispatchEvent(new CustomEvent("ostrel-oculan:request", { detail: JSON.stringify({
        id: id, action: bridgeActions[type], args: args,
        screen: current ? String(current.name || "") : "", component: String(component.id || "") }) }));
      return;
    }
    browserAction(type, args);
  }

  function browserAction(type, args) {
    if (type === "printScreen" || type === "printToPdf") window.print();
    else if (type === "toggleFullScreen") {
      if (document.fullscreenElement) document.exitFullscreen();
      else document.documentElement.requestFullscreen().catch(function () {});
    } else if (type === "exitOculan") toast("Exit only works in Oculan.");
    else if (type === "openExternalUrl") {
      if (/^https?:\/\//i.test(args.url)) window.open(args.url, "_blank", "noopener");
      else toast("Only http and https links open.");
    } else if (type === "saveFile") {
      var bytes = args.content;
      if (args.encoding === "base64") { try { bytes = Uint8Array.from(atob(args.content), function (c) { return c.charCodeAt(0); }); } catch (e) { toast("The file content is not Base64."); return; } }
      var a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([bytes]));
      a.download = args.fileName.replace(/[\\/:*?"<>|]/g, "_").slice(0, 120) || "download";
      a.click();
      setTimeout(function () { URL.revokeObjectURL(a.href); }, 1000);
    }
  }

  function onBridgeAnswer(ev) {
    var m;
    try { m = JSON.parse(String(ev.detail)); } catch (e) { return; }
    if (!isObject(m)) return;
    if (ev.type === "ostrel-oculan:response" && m.ok === false) toast(String(m.error || "Oculan refused the request."));
    else if (ev.type === "ostrel-oculan:completed" && m.ok === false && m.canceled !== true) toast(String(m.message || "It did not finish."));
    else if (ev.type === "ostrel-oculan:notice") toast(String(m.message || ""));
  }

  document.addEventListener("DOMContentLoaded", function () {
    R = window.OstrelScreenRender;
    el("signin-form").addEventListener("submit", signIn);
    el("signin-form").querySelector("button[type=submit]").disabled = false;
    ["ostrel-oculan:response", "ostrel-oculan:completed", "ostrel-oculan:notice"].forEach(function (name) {
      document.addEventListener(name, onBridgeAnswer);
    });
    var path = location.pathname;
    if (path === "/runtime" || path.indexOf("/runtime/") === 0) {
      var name = path.slice("/runtime/".length).split("/")[0];
      try { project = decodeURIComponent(name); } catch (e) { project = ""; }
      el("gateway").hidden = true;
      el("runtime").hidden = false;
      showUser();
      if (!project) { note("Open a project at /runtime/<project>."); return; }
      document.title = project + " · Ostrel";
      loadProject();
      connect();
      return;
    }
    showUser();
    refresh();
    setInterval(refresh, 2000);
  });
})();
