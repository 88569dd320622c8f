// The speech bridge and the ready signal in a real web view. A stand-in for
// the host's page objects records every command call.
#include <gtest/gtest.h>

#include <string>

#include "src/windows/page_bridge.h"
#include "tests/support/webview_fixture.h"

namespace {

const char* const panel_base = "https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10";

// tts_available answers what window.__release(value) gives it (a text
// "reject" rejects); every other command answers null.
const char* const fake_host = R"js(
window.__calls = [];
var releaseProbe;
var probe = new Promise(function (resolve, reject) {
  releaseProbe = function (v) { if (v === "reject") reject("refused"); else resolve(v); };
});
window.__release = function (v) { releaseProbe(v); };
function recorder(via) {
  return function (cmd, args) {
    window.__calls.push({ via: via, cmd: cmd, args: args === undefined ? "none" : args });
    return cmd === "tts_available" ? probe : Promise.resolve(null);
  };
}
window.__shellHostIpc = { invoke: recorder("ipc") };
window.shellHost = { invoke: recorder("api"), event: { listen: function () {} } };
)js";

const char* const page = R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
window.__pongs = 0;
window.__seen = [];
window.addEventListener("message", function (e) {
  if (e.data && e.data.type === "pelko.tts.pong") window.__pongs++;
  if (e.data && e.data.type === "frame-done") window.__seen.push("frame-done");
});
function post(m) { window.postMessage(m, "*"); }
function calls(cmd) { return window.__calls.filter(function (c) { return c.cmd === cmd; }); }
</script></body></html>)html";

class BridgeScriptsTest : public lumora::testing_support::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    add_script(fake_host);
    add_script(lumora::windows::main_window_init_script(panel_base, "en"));
  }
  // Posts a message and waits for a marker message posted after it, so
  // every earlier message has been handled.
  void post(const std::string& message) {
    static int n = 0;
    std::string mark = "mark-" + std::to_string(++n);
    eval("(window.__marks = window.__marks || [], window.addEventListener('message', function (e) {"
         " if (e.data === '" + mark + "') window.__marks.push(e.data); }), post(" + message +
         "), post('" + mark + "'), 1)");
    ASSERT_TRUE(eval_until("window.__marks.indexOf('" + mark + "') >= 0"));
  }
  std::string calls(const std::string& cmd) { return eval("calls('" + cmd + "')"); }
};

TEST_F(BridgeScriptsTest, GlobalsOfTheMainWindow) {
  load_html(page, panel_base);
  EXPECT_EQ(eval("window.__PK_PANEL_URL"), panel_base);
  EXPECT_EQ(eval("window.__PK_BOOT_LANG"), "en");
  EXPECT_EQ(eval("window.__PELKO_DESKTOP__ === true && window.__PELKO_DESKTOP_BRIDGE_INSTALLED__ === true"),
            "true");
}

TEST_F(BridgeScriptsTest, SpeechMessagesBecomeSpeechCommands) {
  load_html(page, panel_base);
  // Nothing known yet: a stop is dropped and starts no probe.
  post("{type: 'pelko.tts.stop'}");
  post("{type: 'pelko.tts.speak', text: '   '}");
  post("{type: 'pelko.tts.speak', text: 42}");
  EXPECT_EQ(eval("window.__calls.length"), "0");

  // The first speak starts the probe; a speak that comes while it is pending
  // is dropped, a stop waits for the answer and then follows the speech.
  post("{type: 'pelko.tts.speak', text: '  hello  ', rate: 3}");
  post("{type: 'pelko.tts.speak', text: 'too early'}");
  post("{type: 'pelko.tts.stop'}");
  EXPECT_EQ(calls("tts_available"), R"([{"via":"api","cmd":"tts_available","args":{}}])");
  EXPECT_EQ(eval("window.__calls.length"), "1");
  eval("window.__release(true)");
  ASSERT_TRUE(eval_until("calls('tts_stop').length === 1"));
  EXPECT_EQ(calls("tts_speak"),
            R"([{"via":"api","cmd":"tts_speak","args":{"text":"hello","lang":"fa-IR","rate":1}}])");
  EXPECT_EQ(eval("window.__calls.map(function (c) { return c.cmd; }).join()"), "tts_available,tts_speak,tts_stop");

  const struct {
    const char* message;
    std::string args;
  } cases[] = {
      {"{type: 'pelko.tts.speak', text: 'a', rate: 2, lang: 'de'}", R"({"text":"a","lang":"de","rate":2})"},
      {"{type: 'pelko.tts.speak', text: 'a', rate: 0.5, lang: ''}", R"({"text":"a","lang":"","rate":0.5})"},
      {"{type: 'pelko.tts.speak', text: 'a', rate: 0, lang: 7}", R"({"text":"a","lang":"fa-IR","rate":1})"},
      {"{type: 'pelko.tts.speak', text: 'a', rate: -1}", R"({"text":"a","lang":"fa-IR","rate":1})"},
      {"{type: 'pelko.tts.speak', text: 'a', rate: 2.01}", R"({"text":"a","lang":"fa-IR","rate":1})"},
      {"{type: 'pelko.tts.speak', text: 'a', rate: '1.5'}", R"({"text":"a","lang":"fa-IR","rate":1})"},
      // Cut to 400 UTF-16 units, then trimmed.
      {"{type: 'pelko.tts.speak', text: 'b'.repeat(401)}",
       R"({"text":")" + std::string(400, 'b') + R"(","lang":"fa-IR","rate":1})"},
      {"{type: 'pelko.tts.speak', text: ' '.repeat(399) + 'cd'}", R"({"text":"c","lang":"fa-IR","rate":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    eval("window.__calls = []");
    post(c.message);
    ASSERT_TRUE(eval_until("calls('tts_speak').length === 1"));
    EXPECT_EQ(eval("JSON.stringify(calls('tts_speak')[0].args)"), c.args);
  }

  post("{type: 'pelko.tts.stop'}");
  EXPECT_EQ(calls("tts_stop"), R"([{"via":"api","cmd":"tts_stop","args":{}}])");

  // A ping is answered with a pong; the pong itself and other types are not.
  post("{type: 'pelko.tts.ping'}");
  ASSERT_TRUE(eval_until("window.__pongs === 1"));
  eval("window.__calls = []");
  post("{type: 'pelko.tts.pong'}");  // counted by the page, answered by nobody
  post("{type: 'pelko.tts.other', text: 'x'}");
  post("{type: 'pelko.ttsspeak', text: 'x'}");
  post("'pelko.tts.speak'");
  EXPECT_EQ(eval("window.__calls.filter(function (c) { return c.via === 'api'; }).length"), "0");
  EXPECT_EQ(eval("window.__pongs"), "2");
}

TEST_F(BridgeScriptsTest, MessagesFromAnOpaqueOriginAreIgnored) {
  load_html(page, panel_base);
  eval("window.__release(true)");
  // A sandboxed frame has the origin "null", which no rule trusts.
  eval(R"((function () {
    var f = document.createElement("iframe");
    f.setAttribute("sandbox", "allow-scripts");
    f.srcdoc = "<script>parent.postMessage({type:'pelko.tts.speak',text:'from frame'},'*');" +
               "parent.postMessage({type:'pelko.tts.ping'},'*');" +
               "parent.postMessage({type:'frame-done'},'*');<\/script>";
    document.body.appendChild(f);
    return 1;
  })())");
  ASSERT_TRUE(eval_until("window.__seen.indexOf('frame-done') >= 0"));
  EXPECT_EQ(eval("window.__calls.length"), "0");
}

TEST_F(BridgeScriptsTest, UnavailableSpeechIsNeverAnswered) {
  for (const char* answer : {"false", "'reject'"}) {
    SCOPED_TRACE(answer);
    load_html(page, panel_base);
    post("{type: 'pelko.tts.ping'}");
    post("{type: 'pelko.tts.stop'}");  // kept for the probe's answer, then dropped
    eval(std::string("window.__release(") + answer + ")");
    post("{type: 'pelko.tts.speak', text: 'hello'}");
    post("{type: 'pelko.tts.ping'}");
    post("{type: 'pelko.tts.stop'}");
    EXPECT_EQ(eval("window.__calls.map(function (c) { return c.cmd; }).join()"), "tts_available");
    EXPECT_EQ(eval("window.__pongs"), "0");
  }
}

TEST_F(BridgeScriptsTest, ReadySignalOncePerTopDocument) {
  load_html(page, panel_base);
  ASSERT_TRUE(eval_until("calls('pelko_app_ready').length >= 1"));
  EXPECT_EQ(calls("pelko_app_ready"), R"([{"via":"ipc","cmd":"pelko_app_ready","args":"none"}])");
  // A page that reports by itself carries the marker; give the signal's
  // frame and 120 ms timer time to have fired if it were going to.
  load_html(R"(<!doctype html><html><head><meta name="pelko-splash" content="manual"></head><body>
    <script>window.addEventListener("load", function () {
      requestAnimationFrame(function () { setTimeout(function () { window.__later = true; }, 600); });
    });</script></body></html>)",
            panel_base);
  ASSERT_TRUE(eval_until("window.__later === true"));
  EXPECT_EQ(eval("window.__calls.length"), "0");
}

}  // namespace
