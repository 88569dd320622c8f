#include "src/windows/page_bridge.h"

#include <array>
#include <cstdio>

#include <glib.h>

#include "build_settings.h"
#include "page_scripts.h"
#include "context/page_address.h"
#include "src/commands/panel_url.h"

namespace lumora::windows {
namespace {

// The page scripts name the service domain by this word; composing puts the
// build's domain in its place as a literal.
constexpr std::string_view service_domain_placeholder = "__PK_SERVICE_DOMAIN__";

// Characters that would hide in the script text or change how it reads.
bool needs_code_point_escape(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    case G_UNICODE_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, gunichar c) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "\\u{%x}", static_cast<unsigned>(c));
  out += buffer.data();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string build_page_bridge_script() {
  const std::string domain = script_string_literal(build::service_domain);
  std::string script;
  for (std::string_view part : {scripts::speech_bridge, scripts::launcher_scope_guard,
                                scripts::catalogue_install_bridge, scripts::splash_ready_signal}) {
    script += replace_all(std::string(part), service_domain_placeholder, domain);
    if (!script.empty() && script.back() != '\n') script += '\n';
  }
  return script;
}

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // "\0" before a digit would read as an octal escape.
        case '\0': out += (i < text.size() && g_ascii_isdigit(text[i])) ? "\\u{0}" : "\\0"; break;
        // "<" escaped, so no value can close a script element around the literal.
        case '<': append_code_point_escape(out, byte); break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            append_code_point_escape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      continue;
    }
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: the page gets the replacement character for this byte.
      append_code_point_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t length = g_utf8_next_char(text.data() + i) - (text.data() + i);
    if (needs_code_point_escape(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

const std::string& page_bridge_script() {
  static const std::string script = build_page_bridge_script();
  return script;
}

std::string main_window_init_script(std::string_view panel_url, std::string_view boot_lang) {
  return "window.__PK_PANEL_URL=" + script_string_literal(panel_url) + ";\n" +
         "window.__PK_BOOT_LANG=" + script_string_literal(boot_lang) + ";\n" + page_bridge_script();
}

std::string extra_window_init_script() {
  std::string panel = commands::DEFAULT_PANEL_URL;
  if (auto parsed = context::parse_url(panel)) panel = parsed->text();
  return "window.__PK_PANEL_URL=" + script_string_literal(panel) + ";\n" + page_bridge_script();
}

}  // namespace lumora::windows
