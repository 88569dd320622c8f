// Speech bridge: answers the panels' "pelko.tts.*" window messages with the
// shell's speech commands, as a hosting shell would.
(function () {
  "use strict";
  try {
    if (window.__PELKO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__PELKO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__PELKO_DESKTOP__ = true;

    var SERVICE_DOMAIN = __PK_SERVICE_DOMAIN__;
    var MAX_TEXT = 400;
    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;
    var probing = null;  // the first probe's promise, while it is out

    // The host's promise, or nothing when there is no host page API.
    function invoke(cmd, args) {
      try {
        var api = window.shellHost;
        if (!api || typeof api.invoke !== "function") return undefined;
        return api.invoke(cmd, args);
      } catch (e) {
        return undefined;
      }
    }

    // The outcome is not observed; keep a rejection from being reported.
    function ignore(promise) {
      try {
        if (promise && typeof promise.then === "function") promise.then(null, function () {});
      } catch (e) {}
    }

    function isTrustedOrigin(origin) {
      try {
        if (origin === window.location.origin) return true;
      } catch (e) {}
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      return host === SERVICE_DOMAIN || host.endsWith("." + SERVICE_DOMAIN) ||
        host === "localhost" || host === "127.0.0.1";
    }

    // Asks tts_available once per document; until it answers, the answer is false.
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var pending = invoke("tts_available", {});
      if (!pending || typeof pending.then !== "function") {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      probing = new Promise(function (resolve) {
        function unavailable() {
          nativeTtsAvailable = false;
          probing = null;
          resolve(false);
        }
        try {
          pending.then(function (value) {
            nativeTtsAvailable = !!value;
            probing = null;
            resolve(nativeTtsAvailable);
          }, unavailable);
        } catch (e) {
          unavailable();
        }
      });
      return probing;
    }

    // A stop that comes while the probe is out waits for its answer: it then
    // follows the speech that started the probe instead of being lost.
    function onStop() {
      if (nativeTtsAvailable) {
        ignore(invoke("tts_stop", {}));
      } else if (probing) {
        probing.then(function (available) {
          if (available) ignore(invoke("tts_stop", {}));
        });
      }
    }

    function onSpeak(data) {
      var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) ignore(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
      });
    }

    function onPing(event) {
      var source = event.source || window;
      var target = event.origin === "null" ? "*" : event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          source.postMessage({ type: "pelko.tts.pong" }, target);
        } catch (e) {}
      });
    }

    window.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== "string" || data.type.indexOf("pelko.tts.") !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (data.type === "pelko.tts.speak") {
          onSpeak(data);
        } else if (data.type === "pelko.tts.stop") {
          onStop();
        } else if (data.type === "pelko.tts.ping") {
          onPing(event);
        }
        // Every other pelko.tts.* type, our own pong included, is not ours to answer.
      } catch (e) {}
    });
  } catch (e) {}
})();
