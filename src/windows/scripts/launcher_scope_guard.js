// Keeps a panel window on its own panel: when the top frame lands on the
// launcher's entry page of its own origin, or on a page the launcher sent it
// to, it goes back to the window's start address. A start address that itself
// leads back to the launcher is let go after a few quick returns.
(function () {
  try {
    if (window.__PK_SCOPE_GUARD__) return;
    window.__PK_SCOPE_GUARD__ = true;

    // Query keys of sign-in and hand-off routes, which find their way back.
    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "pelko_sso", "signin", "login", "ticket"];
    var LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
    var BOUNCE_KEY = "pelko.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_BOUNCES = 3;
    var MAX_FALLBACK_BOUNCES = 2;
    var NAME_PREFIX = "pelko.scope.bounce:";

    function parseAbsolute(text) {
      try {
        return new URL(text);
      } catch (e) {
        return null;
      }
    }

    // Scheme, host and port; URL already drops a default port.
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.host === b.host;
    }

    function isLauncherEntry(path) {
      return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
    }

    // The fallback count "pkb" of an address, 0 when it has none.
    function addressCount(address) {
      var match = /[?&]pkb=(\d*)/.exec(address);
      return match ? Number(match[1]) : 0;
    }

    // The count of the page that sent the window here, when it is of the
    // start's origin.
    function referrerCount(referrer, start) {
      var from = parseAbsolute(referrer);
      var startUrl = parseAbsolute(start);
      return from && startUrl && sameOrigin(from, startUrl) ? addressCount(referrer) : 0;
    }

    // The window's name holds the count only when the page leaves the name
    // to us (empty, or our own record); the record is recent or counts 0.
    function nameCount(now) {
      try {
        var name = String(window.name || "");
        if (name.indexOf(NAME_PREFIX) !== 0) return 0;
        var record = JSON.parse(name.slice(NAME_PREFIX.length));
        if (!record || typeof record.n !== "number" || typeof record.t !== "number") return 0;
        return now - record.t < BOUNCE_WINDOW_MS ? record.n | 0 : 0;
      } catch (e) {
        return 0;
      }
    }

    function noteInName(n, now) {
      try {
        var name = String(window.name || "");
        if (name === "" || name.indexOf(NAME_PREFIX) === 0) {
          window.name = NAME_PREFIX + JSON.stringify({ n: n, t: now });
        }
      } catch (e) {}
    }

    // The address to go back to, or "" to leave the page alone.
    function scopeTarget(start, here, referrer) {
      var startUrl = parseAbsolute(start);
      var hereUrl = parseAbsolute(here);
      if (!startUrl || !hereUrl) return "";
      if (!sameOrigin(hereUrl, startUrl)) return "";
      var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
      if (!panel) return "";
      var own = "/app/" + panel[1];
      // The browser panel opens any address.
      if (own === "/app/browser") return "";
      var path = hereUrl.pathname;
      if (path === own || path.indexOf(own + "/") === 0) return "";
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
      }
      if (isLauncherEntry(path)) return startUrl.href;
      if (typeof referrer === "string" && referrer !== "") {
        var from = parseAbsolute(referrer);
        if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) return startUrl.href;
      }
      return "";
    }

    window.__pkScopeTarget = scopeTarget;

    if (window.top !== window.self) return;
    var start = window.__PK_PANEL_URL;
    if (typeof start !== "string" || start === "") return;

    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = String(document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var stored = false;
    var now = Date.now();
    try {
      var n = 0;
      var text = window.sessionStorage.getItem(BOUNCE_KEY);
      if (text !== null) {
        var record = JSON.parse(text);
        if (record && typeof record === "object" && typeof record.t === "number" &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
          n = record.n | 0;
        }
      }
      if (n >= MAX_BOUNCES) return;
      window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
      stored = true;
    } catch (e) {
      stored = false;
    }

    if (stored) {
      window.location.replace(target);
      return;
    }

    // No usable session storage: count the returns in the address instead.
    // The count rides on the start address, not on the launcher page that
    // address leads to; that page reads it from its referrer, and from the
    // window's name, which a replacing navigation keeps.
    try {
      var seen = Math.max(addressCount(here), referrerCount(referrer, start), nameCount(now));
      if (seen >= MAX_FALLBACK_BOUNCES) return;
      var next = new URL(target);
      next.searchParams.set("pkb", String(seen + 1));
      noteInName(seen + 1, now);
      window.location.replace(next.href);
    } catch (e) {
      // never break the page
    }
  } catch (e) {
    // never break the page
  }
})();
