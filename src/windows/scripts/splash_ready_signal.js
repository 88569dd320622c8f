// Ready signal: tells the shell that the top document has loaded, so the
// splash window can give way. A page that carries
// <meta name="pelko-splash" content="manual"> reports readiness itself.
(function () {
  "use strict";
  try {
    var ipc = window.__shellHostIpc;
    if (!ipc || typeof ipc.invoke !== "function" || window.top !== window) return;

    function report() {
      try {
        var pending = ipc.invoke("pelko_app_ready");
        if (pending && typeof pending.then === "function") pending.then(null, function () {});
      } catch (e) {}
    }

    function ready() {
      try {
        var metas = document.getElementsByTagName("meta");
        for (var i = 0; i < metas.length; i++) {
          if (metas[i].getAttribute("name") === "pelko-splash" &&
              metas[i].getAttribute("content") === "manual") return;
        }
        window.requestAnimationFrame(function () {
          window.setTimeout(report, 120);
        });
      } catch (e) {}
    }

    if (document.readyState === "complete") {
      ready();
    } else {
      window.addEventListener("load", ready, { once: true });
    }
  } catch (e) {}
})();
