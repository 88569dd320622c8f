// The sign-in panel of the tests: with the service's session cookie it shows
// itself signed in (green), without it the sign-in wall (red), and it reports
// which one to the test service at every load.
(function () {
  "use strict";
  function signedIn() {
    return document.cookie.split("; ").some(function (c) { return c.indexOf("pelko_session=") === 0; });
  }
  function show() {
    var inside = signedIn();
    document.body.style.background = inside ? "#1b9e3e" : "#c0262d";
    document.getElementById("wall").textContent = inside ? "Signed in" : "Sign-in wall";
    window.__e2e.report("session", { signed_in: inside });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", show);
  } else {
    show();
  }
})();
