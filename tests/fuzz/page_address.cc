// Page addresses. Every address the web view can report on the panel host is
// the panel's own page: the input, as the web view writes it (spaces, controls
// and non-ASCII percent-encoded, everything else raw), is the text after
// "https://<panel host>/". Also, whatever parses, read as a whole address, has
// a lower-case scheme and host and a port within 0..65535, and reads back as
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "context/origin_pattern.h"
#include "context/page_address.h"
#include "context/permission_table.h"
#include "build_settings.h"
#include "src/commands/own_page.h"
#include "src/commands/panel_url.h"
#include "tests/fuzz/check.h"

using lumora::fuzz::require;
namespace context = lumora::context;

namespace {

// Looks at ASCII letters only; bytes of non-ASCII text never count as upper case.
bool has_upper(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Encodes byte by byte: a space becomes "%20" and the byte 0xE2 becomes "%E2". A percent sign
// stays raw, so "%41" in the input is passed on as it is.
std::string as_webview_reports(std::string_view text) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Made unsigned first, because a negative char would be shifted to a negative index into
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Holds for any text, so one that does not parse is simply passed over; what does parse is checked
// against its own second reading.
void check_any_address(std::string_view text) {
  const auto parsed = context::parse_url(text);
  if (!parsed) return;
  require(!has_upper(parsed->scheme()), "the scheme is lower case");
  require(!has_upper(parsed->host()), "the host is lower case");
  const std::string_view port = parsed->url().port();
  if (parsed->port()) {
    // The emptiness test comes first because std::stoul throws on an empty text.
    require(!port.empty() && std::stoul(std::string(port)) == *parsed->port(),
            "the port is the one written");
  } else {
    require(port.empty(), "a written port is given");
  }
  const auto again = context::parse_url(parsed->text());
  require(again.has_value(), "the loaded form parses");
  require(again->text() == parsed->text(), "the loaded form reads back as itself");
  require(again->host() == parsed->host() && again->port() == parsed->port(),
          "the loaded form keeps host and port");
  if (parsed->has_authority()) {
    const auto origin = context::PageOrigin::from_url(text);
    require(origin && origin->host == parsed->host() && origin->scheme == parsed->scheme(),
            "the permission check reads the same origin");
    // On the default port the guard and the table agree, user information or not.
    static const auto service = context::OriginPattern::parse(lumora::build::service_origin);
    // An address without a port and one with 443 count alike here. For other ports the two checks
    // are not compared.
    if (!parsed->port() || *parsed->port() == 443) {
      require(lumora::commands::is_own_page_at(text, "main") == service->matches(*origin),
              "the own-page guard and the permission table agree on the panel origin");
    }
    if (parsed->has_userinfo()) {
      const auto bare = context::parse_url(parsed->text_without_userinfo());
      require(bare && !bare->has_userinfo() && bare->host() == parsed->host() && bare->port() == parsed->port(),
              "without user information the address keeps its host and port");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The table and the two parsed addresses do not depend on the input, so they are built on the
  // first run and kept for the later ones.
  static const context::PermissionTable table = context::PermissionTable::build();
  static const auto panel = context::parse_url(lumora::commands::DEFAULT_PANEL_URL);
  static const auto service = context::OriginPattern::parse(lumora::build::service_origin);
  require(panel.has_value() && service.has_value(), "the built-in addresses parse");

  const std::string_view input = lumora::fuzz::as_text(data, size);
  check_any_address(input);

  const std::string tail = as_webview_reports(input);
  const std::string address = "https://" + std::string(panel->host()) + "/" + tail;
  const auto page = context::parse_url(address);
  require(page.has_value(), "a reported panel address parses");
  require(page->scheme() == "https" && page->host() == panel->host(), "it keeps the panel origin");
  require(page->port() == std::nullopt, "it has no port");
  // These three characters are left raw by as_webview_reports, yet the parsed text may write them
  // differently, so only the other checks apply to such a tail.
  if (tail.find_first_of("\"<>") == std::string::npos) {
    require(page->text() == address, "it is loaded as reported");
  }
  require(lumora::commands::is_own_page_at(address, "main"), "the guard takes it as the own page");
  const auto origin = context::PageOrigin::from_url(address);
  require(origin && service->matches(*origin), "it is the panel origin for the permission table");
  require(table.allows("pelko_app_ready", "main", "main", address, false),
          "the permission table allows the panel's commands");
  // Sends the panel host through the general checks on each run, so the comparison of guard and
  // table does not wait for an input that happens to spell that host.
  check_any_address(address);
  return 0;
}
