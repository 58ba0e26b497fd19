// A small stand-in for the browser HMI: signs in and shows the gateway status.
(function () {
  "use strict";
  var tokenKey = "ostrel.token";
  var userKey = "ostrel.user";

  function token() { return sessionStorage.getItem(tokenKey); }

  function el(id) { return document.getElementById(id); }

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

  function refresh() {
    var headers = {};
    if (token()) headers.Authorization = "Bearer " + token();
    fetch("/api/status", { headers: headers, cache: "no-store" })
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
        } else if (res.status === 404) {
          el("signin-error").textContent = "Sign-in is not available on this gateway yet.";
        } else {
          el("signin-error").textContent = res.body.error || ("Sign-in failed (" + res.status + ").");
        }
      })
      .catch(function () { el("signin-error").textContent = "The gateway does not answer."; });
  }

  document.addEventListener("DOMContentLoaded", function () {
    el("signin-form").addEventListener("submit", signIn);
    showUser();
    refresh();
    setInterval(refresh, 2000);
  });
})();
