/*
 * Assembles the text of one script from the web-channel client, a fixed relay and the values the
 * relay needs. In the page, the relay first stops unless it is in the top window, on the pinned
 * origin, with a channel transport present and no earlier relay running. A request then travels as
 * JSON text in a DOM event to bridge.call, and the answer returns in another event under the
 * request's id. The request listener is attached before the ready event goes out, so a page that
 * waits for that event loses no request.
 */
#include "RelayScript.h"

#include "BridgeChecks.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel::oculan {

namespace {

// Runs in the kiosk's isolated world; the page only sees the events and attributes.
const char *const kRelayTemplate = R"JS(
;(function () {
  'use strict';
  var pinned = %1[0];
  var version = %2;
  var objectName = '%3';
  var maxChars = %4;
  if (window.top !== window) return;
  if (location.origin !== pinned) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel !== 'function') return;
  if (window.__ostrelOculanRelay) return;
  window.__ostrelOculanRelay = true;
  function send(type, payload) {
    document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(payload) }));
  }
  function mark(name, value) {
    if (document.documentElement) {
      document.documentElement.setAttribute(name, value);
    } else {
      document.addEventListener('DOMContentLoaded', function () {
        document.documentElement.setAttribute(name, value);
      }, { once: true });
    }
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects[objectName];
    if (!bridge) return;
    function publish(caps) {
      mark('data-ostrel-oculan-capabilities', JSON.stringify(caps || {}));
    }
    bridge.capabilitiesChanged.connect(function (caps) { publish(caps); });
    bridge.notice.connect(function (message) {
      send('ostrel-oculan:notice', { message: message === undefined || message === null ? '' : String(message) });
    });
    bridge.completed.connect(function (id, ok, canceled, message) {
      send('ostrel-oculan:completed', {
        id: String(id), ok: !!ok, canceled: !!canceled,
        message: message === undefined || message === null ? '' : String(message)
      });
    });
    document.addEventListener('ostrel-oculan:request', function (event) {
      var request;
      var raw = String(event.detail);
      try { request = JSON.parse(raw); } catch (e) { return; }
      if (!request || typeof request !== 'object' || typeof request.id !== 'string' || request.id === '') return;
      if (raw.length > maxChars) {
        send('ostrel-oculan:response', {
          ok: false, code: 'invalid', error: 'The request is too large for Oculan to take.', id: request.id
        });
        return;
      }
      var args = request.args && typeof request.args === 'object' && !Array.isArray(request.args) ? request.args : {};
      function text(v) { return v === undefined || v === null ? '' : String(v); }
      bridge.call(text(request.action), args, text(request.screen), text(request.component), request.id,
        function (answer) {
          var reply = answer && typeof answer === 'object' ? answer : { ok: false, error: 'Oculan gave no answer.' };
          reply.id = request.id;
          send('ostrel-oculan:response', reply);
        });
    });
    publish(bridge.capabilities);
    mark('data-ostrel-oculan-bridge', String(version));
    send('ostrel-oculan:ready', { version: version });
  });
})();
)JS";

} // namespace

QString relayScript(const QString &webChannelSource, const QUrl &pinnedUrl)
{
    // The relay compares this text with location.origin by strict equality, so it has to be in the
    // form the browser gives; otherwise the relay returns before it opens the channel.
    const QString origin = originOf(pinnedUrl);
    // A client of nothing but white space counts as missing: QWebChannel would not be a function
    // and the relay would stop at its own check.
    if (webChannelSource.trimmed().isEmpty() || origin.isEmpty())
        return {};
    // QJsonDocument writes only arrays and objects, so the origin goes in as a list of one: X
    // becomes ["X"], and the [0] in the template takes it out again as a quoted and escaped
    // JavaScript string.
    const QString pinned = QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    // The client is joined on outside arg(), so a percent sign followed by digits in its source is
    // left alone. The four values go in with one arg() call, which does not search a value already
    // put in for further place markers. The limit arrives as 25165824 and is compared with a
    // JavaScript string length, so it counts UTF-16 units, not bytes.
    return webChannelSource + QLatin1Char('\n') +
           QString::fromUtf8(kRelayTemplate)
               .arg(pinned, QString::number(1), QStringLiteral("ostrelOculan"), QString::number(kMaxRelayedRequestChars));
}

} // namespace ostrel::oculan
