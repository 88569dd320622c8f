// Test harness of the end-to-end pages: runs the steps that the address's
// query gives and posts what they answered to the test service (/__report).
// Query keys (see tests/e2e/README.md):
//   tag     copied into every report
//   splash  "auto" removes the page's pelko-splash "manual" marker
//   via     "api" (window.shellHost, the default) or "ipc" (window.__shellHostIpc)
//   cmds    JSON array of steps, run in order once the document is parsed
//   script  body of an async function (invoke, report, signal), run after cmds
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var tag = params.get("tag") || "";
  var defaultVia = params.get("via") || "api";

  if (params.get("splash") === "auto") {
    var marker = document.querySelector('meta[name="pelko-splash"]');
    if (marker) marker.remove();
  }

  function report(kind, fields) {
    var body = { kind: kind, tag: tag, url: location.href, top: window.top === window };
    Object.keys(fields || {}).forEach(function (k) { body[k] = fields[k]; });
    var text = JSON.stringify(body);
    // By origin: fetch refuses an address with user information, which a
    // panel address may carry.
    return fetch(location.origin + "/__report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: text,
      // Survives a navigation away; the browser refuses it for large bodies.
      keepalive: text.length < 60000
    }).then(function () {}, function () {});
  }

  function describe(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function hostObject(via) {
    return via === "ipc" ? window.__shellHostIpc : window.shellHost;
  }

  // Calls a command; `args` undefined means the command is called with its
  // name only.
  function invoke(cmd, args, via) {
    var api = hostObject(via || defaultVia);
    if (!api || typeof api.invoke !== "function") {
      return Promise.reject("harness: no " + (via || defaultVia) + " object on this page");
    }
    try {
      return Promise.resolve(args === undefined ? api.invoke(cmd) : api.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function outcome(promise) {
    return promise.then(function (value) {
      return { ok: true, value: value === undefined ? null : value };
    }, function (error) {
      return { ok: false, error: describe(error), errorType: typeof error };
    });
  }

  // Waits until the test releases `name` (Service.signal in e2e.py).
  function signal(name) {
    return new Promise(function (resolve) {
      function poll() {
        fetch(location.origin + "/e2e/signal/" + encodeURIComponent(name) + ".json", { cache: "no-store" })
          .then(function (r) { if (r.ok) resolve(true); else setTimeout(poll, 100); },
                function () { setTimeout(poll, 100); });
      }
      poll();
    });
  }

  var GLOBALS = ["__PK_PANEL_URL", "__PK_BOOT_LANG", "__PK_LANG", "__PELKO_DESKTOP__",
                 "__PELKO_DESKTOP_BRIDGE_INSTALLED__", "__PK_SCOPE_GUARD__", "__pkScopeTarget"];

  function snapshot() {
    var globals = {};
    GLOBALS.forEach(function (name) {
      var value = window[name];
      if (value === undefined) return;
      globals[name] = typeof value === "function" ? "function" : value;
    });
    return {
      globals: globals,
      objects: {
        shellHost: typeof window.shellHost === "object" && window.shellHost !== null,
        ipc: typeof window.__shellHostIpc === "object" && window.__shellHostIpc !== null
      },
      title: document.title,
      language: navigator.language
    };
  }

  window.addEventListener("error", function (event) {
    report("page-error", { message: String(event.message) });
  });
  window.addEventListener("unhandledrejection", function (event) {
    report("page-error", { message: "unhandled rejection: " + describe(event.reason) });
  });

  function parseSteps() {
    var text = params.get("cmds");
    if (!text) return [];
    var steps = JSON.parse(text);
    if (!Array.isArray(steps)) throw new Error("cmds is not an array");
    return steps;
  }

  // One step: ["name", args] or {"cmd", "args", "via"}; {"await": name};
  // {"report": label}; {"eval": "body of an async function"}.
  function runStep(step, results) {
    if (Array.isArray(step)) step = { cmd: step[0], args: step.length > 1 ? step[1] : {} };
    if (step.await !== undefined) {
      return signal(String(step.await)).then(function () {
        results.push({ await: step.await, ok: true });
      });
    }
    if (step.report !== undefined) {
      return report("step", { label: step.report, results: results.slice() });
    }
    if (step.eval !== undefined) {
      var fn = new Function("return (async function () {" + step.eval + "\n})();");
      return outcome(Promise.resolve().then(fn)).then(function (r) {
        r.eval = step.eval;
        results.push(r);
      });
    }
    var args = "args" in step ? step.args : {};
    return outcome(invoke(step.cmd, args === null ? undefined : args, step.via)).then(function (r) {
      r.cmd = step.cmd;
      if (step.via) r.via = step.via;
      results.push(r);
    });
  }

  function start() {
    report("loaded", snapshot());
    var steps;
    try {
      steps = parseSteps();
    } catch (e) {
      report("commands", { error: "bad cmds: " + describe(e), results: [] });
      return;
    }
    var results = [];
    var chain = Promise.resolve();
    steps.forEach(function (step) {
      chain = chain.then(function () { return runStep(step, results); });
    });
    chain.then(function () {
      if (steps.length) {
        var fields = snapshot();
        fields.results = results;
        return report("commands", fields);
      }
    }, function (e) {
      return report("commands", { error: describe(e), results: results });
    }).then(function () {
      var body = params.get("script");
      if (!body) return;
      return outcome(Promise.resolve().then(function () {
        var fn = new Function("invoke", "report", "signal",
                              "return (async function () {" + body + "\n})();");
        return fn(invoke, report, signal);
      })).then(function (r) { return report("script", r); });
    });
  }

  window.__e2e = { invoke: invoke, report: report, signal: signal, snapshot: snapshot };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
