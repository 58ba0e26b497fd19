// A stand-in HMI screen: asks the kiosk for each host action through the relay's
// DOM events and keeps every answer in window.kioskEvents for the tests to read.
'use strict';
window.kioskEvents = [];
var seq = 0;

function record(type, event) {
  var detail = null;
  try { detail = JSON.parse(event.detail); } catch (e) { detail = String(event.detail); }
  window.kioskEvents.push({ type: type, detail: detail });
  var item = document.createElement('li');
  item.textContent = type + ' ' + JSON.stringify(detail);
  document.getElementById('log').appendChild(item);
}

['ready', 'response', 'completed', 'notice'].forEach(function (name) {
  document.addEventListener('ostrel-oculan:' + name, function (event) { record(name, event); });
});

document.addEventListener('ostrel-oculan:ready', function () {
  document.getElementById('state').textContent = 'kiosk bridge ready';
});

window.hostAction = function (action, args) {
  var id = 'req-' + (++seq);
  document.dispatchEvent(new CustomEvent('ostrel-oculan:request', {
    detail: JSON.stringify({ id: id, action: action, args: args || {}, screen: 'Overview', component: 'button' })
  }));
  return id;
};

// A screen offering a file the gateway's page made itself.
window.offerDownload = function (name, text) {
  var link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
};

// A real HMI notices a lost gateway on its own and reloads; the kiosk then takes over.
setInterval(function () {
  fetch('/health/ready', { cache: 'no-store' }).catch(function () { location.reload(); });
}, 1000);
