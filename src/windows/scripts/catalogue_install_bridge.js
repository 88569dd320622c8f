// Catalogue install bridge: on the app catalogue's desktop page, answers the
// "pelkoTolvar" window messages of the catalogue's install protocol with the
// shell's catalogue commands. The page's own fetch downloads the installer
// (with the user's service cookies) and streams it to the shell in chunks.
(function () {
  "use strict";
  try {
    var PAGE_PATH = "/app/tolvar-desktop";
    var path = window.location.pathname;
    if (path !== PAGE_PATH && path.indexOf(PAGE_PATH + "/") !== 0) return;
    if (!window.shellHost && !window.__shellHostIpc) return;

    var SERVICE_DOMAIN = __PK_SERVICE_DOMAIN__;
    var CHUNK_BYTES = 2097152;  // a chunk goes to the shell once this much is buffered
    var SLICE_BYTES = 0x8000;
    var PROGRESS_MS = 500;
    var SIZE_TOLERANCE = 4096;
    // https on the service's domain or a subdomain, no port, no user information.
    var PELKO_ADDRESS = new RegExp(
      "^https://([a-z0-9-]+\\.)*" + SERVICE_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/", "i");
    var jobs = Object.create(null);

    function inv(cmd, args) {
      try {
        var api = window.shellHost;
        if (api && typeof api.invoke === "function") return Promise.resolve(api.invoke(cmd, args || {}));
        var ipc = window.__shellHostIpc;
        if (ipc && typeof ipc.invoke === "function") return Promise.resolve(ipc.invoke(cmd, args || {}));
      } catch (e) {
        return Promise.reject(e);
      }
      return Promise.reject(new Error("no shell"));
    }

    function reply(fields) {
      var message = { pelkoTolvarReply: 1 };
      for (var name in fields) {
        if (Object.prototype.hasOwnProperty.call(fields, name)) message[name] = fields[name];
      }
      try {
        window.postMessage(message, window.location.origin);
      } catch (e) {}
    }

    function b64(bytes) {
      var text = "";
      for (var i = 0; i < bytes.length; i += SLICE_BYTES) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE_BYTES));
      }
      return btoa(text);
    }

    function messageOf(failure) {
      return failure && failure.message ? failure.message : String(failure);
    }

    // Only the job itself leaves the table: a newer job may hold its key.
    function forget(key, job) {
      if (jobs[key] === job) delete jobs[key];
    }

    function install(request) {
      var key = request.key;
      var address = request.url;
      try {
        address = new URL(request.url, window.location.href).href;
      } catch (e) {}
      if (typeof request.url !== "string" || !PELKO_ADDRESS.test(address)) {
        reply({ op: "state", key: key, state: "failed", reason: "not a Pelko address" });
        return;
      }
      var job = { cancelled: false, ac: typeof AbortController === "function" ? new AbortController() : null };
      jobs[key] = job;

      var segments = address.split("?")[0].split("/");
      var segment = segments[segments.length - 1];
      var filename;
      try {
        filename = segment ? decodeURIComponent(segment) : String(key) + ".exe";
      } catch (e) {
        // Not valid percent-encoding: nothing has started, but the page still hears why.
        forget(key, job);
        reply({ op: "state", key: key, state: "failed", reason: messageOf(e) });
        return;
      }
      reply({ op: "state", key: key, state: "downloading" });

      var size = typeof request.size === "number" && isFinite(request.size) ? request.size : 0;
      var total = 0;
      var received = 0;
      var lastReport = 0;
      var lastCount = 0;
      var buffer = [];
      var buffered = 0;

      function flush() {
        if (buffered === 0) return Promise.resolve();
        var bytes = new Uint8Array(buffered);
        var at = 0;
        for (var i = 0; i < buffer.length; i++) {
          bytes.set(buffer[i], at);
          at += buffer[i].length;
        }
        buffer = [];
        buffered = 0;
        return inv("pelko_tolvar_chunk", { data: b64(bytes) });
      }

      // Reads strictly one piece after another; a full buffer waits for its chunk.
      function pump(reader) {
        return reader.read().then(function (step) {
          if (job.cancelled) throw new Error("cancelled");
          if (step.done) return flush();
          var piece = step.value;
          buffer.push(piece);
          buffered += piece.length;
          received += piece.length;
          var now = Date.now();
          if (now - lastReport >= PROGRESS_MS) {
            reply({ op: "progress", key: key, received: received, total: total,
                    rate: (received - lastCount) * 1000 / (now - lastReport) });
            lastReport = now;
            lastCount = received;
          }
          if (buffered >= CHUNK_BYTES) return flush().then(function () { return pump(reader); });
          return pump(reader);
        });
      }

      var init = { credentials: "include" };
      if (job.ac) init.signal = job.ac.signal;
      Promise.resolve().then(function () {
        return fetch(address, init);
      }).then(function (response) {
        if (!response.ok || !response.body) throw new Error("download " + response.status);
        var length = Number(response.headers.get("content-length"));
        total = length && isFinite(length) ? length : (size ? size : 0);
        lastReport = Date.now();
        lastCount = 0;
        var reader = response.body.getReader();
        return inv("pelko_tolvar_begin", { filename: filename, total: total || null }).then(function () {
          return pump(reader);
        });
      }).then(function () {
        reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
        reply({ op: "state", key: key, state: "verifying" });
        if (size && Math.abs(received - size) > SIZE_TOLERANCE) throw new Error("size differs from the catalogue");
        reply({ op: "state", key: key, state: "installing" });
        return inv("pelko_tolvar_install", { kind: request.kind ? request.kind : null });
      }).then(function (result) {
        forget(key, job);
        if (result && result.exit === 0) {
          reply({ op: "state", key: key, state: "installed", path: result.path != null ? result.path : "" });
        } else {
          reply({ op: "state", key: key, state: "failed",
                  reason: "installer exit " + (result && result.exit != null ? result.exit : "?") });
        }
      }, function (failure) {
        var cancelled = job.cancelled;
        forget(key, job);
        inv("pelko_tolvar_cancel", {}).then(null, function () {});
        reply({ op: "state", key: key, state: cancelled ? "cancelled" : "failed", reason: messageOf(failure) });
      });
    }

    window.addEventListener("message", function (event) {
      try {
        var request = event.data;
        if (event.source !== window || !request || request.pelkoTolvar !== 1) return;
        switch (request.op) {
          case "hello":
            reply({ op: "hello", ok: true });
            break;
          case "installed":
            inv("pelko_tolvar_installed", {}).then(function (apps) {
              reply({ op: "installed", id: request.id, apps: apps == null ? [] : apps });
            }, function () {
              reply({ op: "installed", id: request.id, apps: [] });
            });
            break;
          case "launch":
            inv("pelko_tolvar_launch", { path: request.path == null ? "" : String(request.path) }).then(function () {
              reply({ op: "launched", id: request.id });
            }, function (failure) {
              reply({ op: "launched", id: request.id, error: String(failure) });
            });
            break;
          case "cancel":
            var job = jobs[request.key];
            if (job) {
              job.cancelled = true;
              try {
                if (job.ac) job.ac.abort();
              } catch (e) {}
            }
            break;
          case "install":
            install(request);
            break;
        }
      } catch (e) {}
    });
    reply({ op: "hello", ok: true });
  } catch (e) {}
})();
