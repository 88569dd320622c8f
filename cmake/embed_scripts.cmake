# Writes each page script as a raw string constant named after its file:
# scripts/speech_bridge.js -> lumora::scripts::speech_bridge.
file(GLOB SCRIPTS ${SCRIPT_DIR}/*.js)
list(SORT SCRIPTS)
set(text "// Generated from src/windows/scripts; do not edit.\n#pragma once\n#include <string_view>\nnamespace lumora::scripts {\n")
foreach(script ${SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  file(READ ${script} body)
  string(APPEND text "inline constexpr std::string_view ${name} = R\"lumora_js(${body})lumora_js\";\n")
endforeach()
string(APPEND text "}  // namespace lumora::scripts\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
