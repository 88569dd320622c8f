// Script literals and init scripts, read back by a real JavaScript engine.
#include "src/windows/page_bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "build_settings.h"
#include "page_scripts.h"
#include "src/commands/panel_url.h"

namespace {

using lumora::windows::script_string_literal;

// Evaluates a script in a fresh context (with `window` as the global object)
// and gives the string value of `expression` afterwards, or the exception.
struct Js {
  JSCContext* context = jsc_context_new();
  Js() { run("var window = this;"); }
  ~Js() { g_object_unref(context); }
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;

  std::string run(const std::string& code) {
    jsc_context_clear_exception(context);
    JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
    std::string out;
    if (JSCException* exception = jsc_context_get_exception(context)) {
      out = std::string("exception: ") + jsc_exception_get_message(exception);
    } else if (jsc_value_is_string(value)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    } else {
      char* text = jsc_value_to_string(value);
      out = std::string("not a string: ") + (text ? text : "");
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }
};

using namespace std::string_literals;

const std::string hard_texts[] = {
    "",
    "plain https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10",
    "quote \" and 'single' and `back`",
    "backslash \\ and \\\" and \\u{41} and \\x41 and trailing \\",
    "lines\nLF\rCR\r\nCRLF\tTAB\vVT\fFF\bBS",
    "nul \0 then digit \0" "1 and \0" "7 and end \0"s,
    "separators \u2028 and \u2029 and NEL \u0085",
    "</script><script>alert(1)</script> <!-- --> <![CDATA[",
    "controls \x01\x1b\x1f\x7f and C1 \u0080\u009f",
    "format \u200c\u200d\u200e\u202e\u2066\ufeff and spaces \u00a0\u3000",
    "\u0627\u0633\u062a\u0648\u062f\u06cc\u0648\u06cc \u0644\u0648\u0645\u0648\u0631\u0627",
    "astral \U0001F4E1\U0001F600 and private \ue000 and noncharacter \uffff",
    "${template} ${'x'} \"+alert(1)+\"",
};

TEST(ScriptStringLiteral, EngineReadsBackExactly) {
  Js js;
  for (const std::string& text : hard_texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string literal = script_string_literal(text);
    // Strict code refuses legacy octal escapes, so "\0" before a digit would fail here.
    EXPECT_EQ(js.run("'use strict'; (" + literal + ")"), text);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    // Nothing in it can end a line of the script or an HTML script element.
    using namespace std::string_view_literals;
    for (std::string_view raw : {"\n"sv, "\r"sv, "\u2028"sv, "\u2029"sv, "<"sv, "\0"sv}) {
      EXPECT_EQ(literal.find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
    }
  }
}

TEST(ScriptStringLiteral, EscapeForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\0x", 2), R"("\0x")"},
      {std::string("\0" "9", 2), R"("\u{0}9")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"</script>", R"("\u{3c}/script>")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\u0633\u0644\u0627\u0645", "\"\u0633\u0644\u0627\u0645\""},
      {"\xff", R"("\u{fffd}")"},  // not UTF-8: the replacement character
  };
  for (const auto& [text, literal] : cases) {
    SCOPED_TRACE(literal);
    EXPECT_EQ(script_string_literal(text), literal);
  }
}

TEST(InitScripts, MainWindowSetsGlobalsThenRunsTheBridge) {
  for (const std::string& panel :
       {lumora::commands::DEFAULT_PANEL_URL,
        std::string("https://app.pelko.test/app/lumora?q=\"x\"\\\n;window.hacked=1;//\u2028</script>")}) {
    SCOPED_TRACE(panel);
    Js js;
    std::string script = lumora::windows::main_window_init_script(panel, "fa");
    EXPECT_TRUE(script.starts_with("window.__PK_PANEL_URL=" + script_string_literal(panel) + ";\n" +
                                   "window.__PK_BOOT_LANG=\"fa\";\n"));
    EXPECT_TRUE(script.ends_with(lumora::windows::page_bridge_script()));
    // Without a page around it every part keeps its errors to itself.
    EXPECT_EQ(js.run(script + "\n;'ran to the end'"), "ran to the end");
    EXPECT_EQ(js.run("window.__PK_PANEL_URL"), panel);
    EXPECT_EQ(js.run("window.__PK_BOOT_LANG"), "fa");
    EXPECT_EQ(js.run("typeof window.hacked"), "undefined");
    EXPECT_EQ(js.run("String(window.__PELKO_DESKTOP__)"), "true");
  }
}

TEST(InitScripts, ExtraWindowsGetTheBuiltInPanelAddress) {
  Js js;
  std::string script = lumora::windows::extra_window_init_script();
  EXPECT_EQ(js.run(script + "\n;window.__PK_PANEL_URL"), lumora::commands::DEFAULT_PANEL_URL);
  EXPECT_EQ(js.run("typeof window.__PK_BOOT_LANG"), "undefined");
}

TEST(InitScripts, BridgeHoldsTheFourPartsWithTheServiceDomain) {
  const std::string& bridge = lumora::windows::page_bridge_script();
  EXPECT_EQ(bridge.find("__PK_SERVICE_DOMAIN__"), std::string::npos);
  EXPECT_NE(bridge.find(script_string_literal(lumora::build::service_domain)), std::string::npos);
  // The parts come in their order, and each is valid script by itself.
  std::size_t at = 0;
  for (std::string_view part :
       {lumora::scripts::speech_bridge, lumora::scripts::launcher_scope_guard,
        lumora::scripts::catalogue_install_bridge, lumora::scripts::splash_ready_signal}) {
    std::string head(part.substr(0, std::min<std::size_t>(part.size(), 40)));
    std::size_t found = bridge.find(head, at);
    ASSERT_NE(found, std::string::npos) << head;
    at = found + 1;
  }
  Js js;
  JSCCheckSyntaxResult result =
      jsc_context_check_syntax(js.context, bridge.data(), static_cast<gssize>(bridge.size()),
                               JSC_CHECK_SYNTAX_MODE_SCRIPT, "bridge.js", 1, nullptr);
  EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS);
}

}  // namespace
