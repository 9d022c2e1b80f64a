/*
 * Holds the two page-side scripts of the bridge and builds the snippet that delivers an event. A
 * call starts in the page's invoke, which stores its promise under a fresh id and posts the
 * command over the port. The isolated script forwards it to the native handler as JSON text and
 * posts the outcome back under the same id, which settles the promise. Events travel the other
 * way, from the snippet through __brenvarDeliver and the port to the listeners registered for that
 * name.
 */
#include "platform/bridge_scripts.hpp"

namespace brenvar {

namespace {

// The arguments arrive as JSON text and are parsed here so that they nest as data: cmd "x" with
// args '{"a":1}' is sent as '{"cmd":"x","args":{"a":1}}'. The id is not sent to the native side;
// the closure keeps it for settle. Text that does not parse rejects the call without reaching the
// handler. The port's onmessage and __brenvarDeliver are set up before port2 is handed over, so
// the page cannot hold a port that nobody answers.
constexpr std::string_view kIsolatedWorld = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.brenvar;
  if (!handler || window.top !== window) return;
  var channel = new MessageChannel();
  var port = channel.port1;
  function settle(id, ok, value) {
    port.postMessage(ok ? { id: id, ok: true, value: value } : { id: id, ok: false, error: value });
  }
  port.onmessage = function (event) {
    var message = event.data;
    if (!message || typeof message !== 'object') return;
    if (message.close === true) {
      handler.postMessage('{"close":true}').catch(function () {});
      return;
    }
    var text;
    try {
      text = JSON.stringify({ cmd: String(message.cmd), args: JSON.parse(message.args) });
    } catch (error) {
      settle(message.id, false, 'arguments of `' + message.cmd + '` are not JSON data: ' + error.message);
      return;
    }
    handler.postMessage(text).then(function (value) {
      settle(message.id, true, value);
    }, function (error) {
      settle(message.id, false, String(error && error.message ? error.message : error));
    });
  };
  window.__brenvarDeliver = function (name, payload) {
    port.postMessage({ event: name, payload: payload });
  };
  window.postMessage({ __brenvarBridgePort: true }, '*', [channel.port2]);
})();
)JS";

// Messages sent before the port arrives wait in outbox and are flushed in order. The port is
// accepted once, and the capturing listener stops that message from reaching listeners added
// later. Undefined arguments become {}, while a value JSON cannot express, such as a function,
// becomes 'null'. A message with a string `event` goes to the listeners; others are matched to a
// pending call by id. A handler is stored under the id the native side returns, so it hears
// nothing before that reply, and a second unlisten resolves without sending anything.
constexpr std::string_view kPageWorld = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__BRENVAR__')) return;
  var port = null;
  var outbox = [];
  var pending = new Map();
  var listeners = new Map();
  var nextId = 0;

  function send(message) {
    if (port) port.postMessage(message);
    else outbox.push(message);
  }

  function receive(event) {
    var message = event.data;
    if (!message || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      listeners.forEach(function (entry, id) {
        if (entry.event !== message.event) return;
        try {
          entry.handler({ event: message.event, id: id, payload: message.payload });
        } catch (error) {
          console.error('bridge event listener failed:', error);
        }
      });
      return;
    }
    var call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(new Error(message.error));
  }

  window.addEventListener('message', function (event) {
    if (port || event.source !== window || !event.data || event.data.__brenvarBridgePort !== true ||
        !event.ports || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    port = event.ports[0];
    port.onmessage = receive;
    outbox.splice(0).forEach(function (message) { port.postMessage(message); });
  }, true);

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text = JSON.stringify(args === undefined ? {} : args);
      var id = ++nextId;
      pending.set(id, { resolve: resolve, reject: reject });
      send({ id: id, cmd: String(cmd), args: text === undefined ? 'null' : text });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('listen needs a handler function'));
    return invoke('event:listen', { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('event:unlisten', { event: event, id: id });
      };
    });
  }

  function currentWindow() {
    return Object.freeze({
      label: 'main',
      close: function () { return invoke('window:close', {}); }
    });
  }

  // A page closing its own window (the backend's close request, the session
  // timeout) ends the shell; the engine alone would refuse once the window
  // has history.
  window.close = function close() { send({ close: true }); };

  var bridge = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({
      listen: listen,
      emit: function (event, payload) { return invoke('event:emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke('event:emit_to', { target: target, event: event, payload: payload });
      }
    }),
    webview: Object.freeze({ getCurrentWebview: function () { return Object.freeze({ label: 'main' }); } }),
    window: Object.freeze({ getCurrentWindow: currentWindow }),
    opener: Object.freeze({ openUrl: function (url) { return invoke('opener:open_url', { url: url }); } })
  };
  Object.defineProperty(window, '__BRENVAR__', { value: Object.freeze(bridge), enumerable: false });
})();
)JS";

}  // namespace

// Both views point at constants that live as long as the program, so a caller may keep them.
std::string_view isolated_world_script() { return kIsolatedWorld; }
std::string_view page_world_script() { return kPageWorld; }

std::string event_delivery_script(const std::string& name_json, const std::string& payload_json) {
  // Both arguments are pasted in as source, so they must already be serialised JSON, the name with
  // its quotes: "ready" and {"a":1} give __brenvarDeliver("ready", {"a":1}). The leading test
  // makes the script do nothing in a document where the isolated script did not install the
  // function.
  return "window.__brenvarDeliver && window.__brenvarDeliver(" + name_json + ", " + payload_json + ");";
}

}  // namespace brenvar
