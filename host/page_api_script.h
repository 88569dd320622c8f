// The host's public page API: window.shellHost, over window.__shellHostIpc.
#pragma once

#include <string_view>

namespace lumora::host {

// A second run in the same window, or one without the ipc object, defines nothing. listen stores
// the handler before it calls the host, so an event that arrives ahead of the answer still finds
// it; a failed call takes it out again. unlisten deletes locally first, so delivery stops at once,
// and sends back as eventId the number that went out as handler. deliver catches per handler: one
// that throws does not keep the event from the rest. Page scripts cannot replace either frozen
// property.
inline constexpr std::string_view page_api_script = R"lumora_js((function () {
  "use strict";
  if (window.shellHost) return;
  var ipc = window.__shellHostIpc;
  if (!ipc || typeof ipc.invoke !== "function") return;
  var handlers = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    return ipc.invoke(cmd, args === undefined ? {} : args);
  }
  function listen(name, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: handler must be a function");
    var id = nextId++;
    handlers.set(id, { name: String(name), handler: handler });
    return invoke("plugin:event|listen", { event: String(name), handler: id }).then(function () {
      return function unlisten() {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: String(name), eventId: id });
      };
    }, function (e) { handlers.delete(id); throw e; });
  }
  // Called by the host with data only: the event name and its JSON payload.
  function deliver(name, payload) {
    handlers.forEach(function (h) {
      if (h.name !== name) return;
      try { h.handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "shellHost", {
    value: Object.freeze({ invoke: invoke, event: Object.freeze({ listen: listen }) }),
    enumerable: false, configurable: false, writable: false
  });
  Object.defineProperty(window, "__shellHostDeliver", {
    value: deliver, enumerable: false, configurable: false, writable: false
  });
})();
)lumora_js";

}  // namespace lumora::host
