# Checks the service build settings when CMake configures. The values are
# pasted into the program as they are: an origin with a path doubles the
# slash of every panel address, one without a scheme stops every start, and a
# quote ends the generated header's text early. Also run on its own by the
# tests: cmake -DLUMORA_SERVICE_ORIGIN=... -P cmake/build_settings.cmake
cmake_policy(VERSION 3.25)

# One host label: lower-case letters, digits and inner hyphens. Lower case,
# as the web view writes a page's host: the page scripts compare the domain
# with it as text.
set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
set(_host_name "${_label}(\\.${_label})*")
# A host name, an IPv4 address (also a host name by this rule) or an IPv6
# address in brackets.
set(_host "(${_host_name}|\\[[0-9a-f:.]+\\])")

function(_lumora_refuse name value why)
  message(FATAL_ERROR "Build setting ${name} is \"${value}\": ${why}")
endfunction()

foreach(name LUMORA_SERVICE_ORIGIN LUMORA_GLOBE_ORIGIN)
  set(value "${${name}}")
  if(NOT value MATCHES "^https://")
    _lumora_refuse(${name} "${value}" "an origin starts with \"https://\" (for example https://app.pelko.test)")
  elseif(NOT value MATCHES "^https://${_host}(:[0-9]+)?$")
    _lumora_refuse(${name} "${value}"
      "an origin is https://host or https://host:port, the host in lower case, with nothing after it (no \"/\", path, query or user name)")
  elseif(value MATCHES ":([0-9]+)$")
    string(REGEX REPLACE "^0+" "" port "${CMAKE_MATCH_1}")
    string(LENGTH "${port}" digits)
    if(port STREQUAL "" OR digits GREATER 5 OR port GREATER 65535)
      _lumora_refuse(${name} "${value}" "the port lies between 1 and 65535")
    endif()
  endif()
endforeach()

if(NOT LUMORA_SERVICE_DOMAIN MATCHES "^${_host_name}$")
  _lumora_refuse(LUMORA_SERVICE_DOMAIN "${LUMORA_SERVICE_DOMAIN}"
    "the service domain is a plain host name in lower case such as pelko.test (no scheme, \"*\", port or \"/\")")
endif()

string(STRIP "${LUMORA_SIGNIN_CREDENTIAL_SERVICE}" _credential_service)
if(_credential_service STREQUAL "")
  _lumora_refuse(LUMORA_SIGNIN_CREDENTIAL_SERVICE "${LUMORA_SIGNIN_CREDENTIAL_SERVICE}"
    "the credential service is a non-empty name such as io.pelko.desktop.signin")
elseif(LUMORA_SIGNIN_CREDENTIAL_SERVICE MATCHES "[\"\\\\\n\r\t]")
  _lumora_refuse(LUMORA_SIGNIN_CREDENTIAL_SERVICE "${LUMORA_SIGNIN_CREDENTIAL_SERVICE}"
    "the credential service name holds no quote, backslash, tab or line break")
endif()
