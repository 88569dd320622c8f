#include "host/platform.h"

#include <glib.h>

#include <cstdlib>
#include <string>

namespace lumora::host {

bool set_app_identity(std::u16string_view) { return true; }

std::uint16_t language_id_for_locale(std::string_view locale) {
  // "fa_IR.UTF-8@euro" -> "fa"
  size_t end = locale.find_first_of("_.@-");
  std::string lang(locale.substr(0, end));
  // ASCII only: std::tolower follows the process locale and keeps a Turkish 'I'.
  for (auto& c : lang) c = g_ascii_tolower(c);
  struct Entry {
    const char* tag;
    std::uint16_t id;
  };
  // Primary languages with their default sublanguage, as Windows reports them.
  static constexpr Entry table[] = {
      {"ar", 0x0401}, {"de", 0x0407}, {"en", 0x0409}, {"es", 0x0c0a}, {"fa", 0x0429},
      {"fr", 0x040c}, {"he", 0x040d}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412},
      {"nl", 0x0413}, {"pl", 0x0415}, {"pt", 0x0416}, {"ru", 0x0419}, {"tr", 0x041f},
      {"ur", 0x0420}, {"zh", 0x0804}, {"ps", 0x0463}, {"ku", 0x0492}, {"az", 0x042c},
  };
  for (const auto& e : table) {
    if (lang == e.tag) return e.id;
  }
  return 0x0409;
}

std::uint16_t ui_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return language_id_for_locale(value);
  }
  return 0x0409;
}

}  // namespace lumora::host
