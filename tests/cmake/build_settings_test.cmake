# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGROUP=refused|accepted -P build_settings_test.cmake
cmake_minimum_required(VERSION 3.25)

# setting, value, what the message must say
set(refused_cases
  "LUMORA_GLOBE_ORIGIN|orbin.pelko.example|starts with \"https://\""
  "LUMORA_SERVICE_ORIGIN|http://app.pelko.test|starts with \"https://\""
  "LUMORA_SERVICE_ORIGIN|HTTPS://app.pelko.test|starts with \"https://\""
  "LUMORA_SERVICE_ORIGIN|https://app.pelko.test/|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://app.pelko.test/app/lumora|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://app.pelko.test?x=1|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://u@app.pelko.test|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://App.pelko.test|the host in lower case"
  "LUMORA_SERVICE_ORIGIN|https://|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://*.pelko.test|with nothing after it"
  "LUMORA_SERVICE_ORIGIN|https://app..pelko.test|with nothing after it"
  "LUMORA_GLOBE_ORIGIN|https://orbin.pelko.test:|with nothing after it"
  "LUMORA_GLOBE_ORIGIN|https://orbin.pelko.test:0|between 1 and 65535"
  "LUMORA_GLOBE_ORIGIN|https://orbin.pelko.test:65536|between 1 and 65535"
  "LUMORA_GLOBE_ORIGIN|https://orbin.pelko.test:100000000000000000000443|between 1 and 65535"
  "LUMORA_GLOBE_ORIGIN|https://orbin\".pelko.test|with nothing after it"
  "LUMORA_SERVICE_DOMAIN|https://pelko.test|plain host name"
  "LUMORA_SERVICE_DOMAIN|*.pelko.test|plain host name"
  "LUMORA_SERVICE_DOMAIN|.pelko.test|plain host name"
  "LUMORA_SERVICE_DOMAIN|pelko.test/|plain host name"
  "LUMORA_SERVICE_DOMAIN|Pelko.test|plain host name in lower case"
  "LUMORA_SERVICE_DOMAIN||plain host name"
  "LUMORA_SIGNIN_CREDENTIAL_SERVICE||non-empty name"
  "LUMORA_SIGNIN_CREDENTIAL_SERVICE|   |non-empty name"
  "LUMORA_SIGNIN_CREDENTIAL_SERVICE|io.pelko\".desktop|no quote, backslash"
  "LUMORA_SIGNIN_CREDENTIAL_SERVICE|io.pelko\\desktop|no quote, backslash")

# service origin, globe origin, domain, credential service
set(accepted_cases
  "https://app.pelko.test|https://orbin.pelko.test|pelko.test|io.pelko.desktop.signin"
  "https://app.pelko.test:8443|https://orbin.pelko.test:1|localhost|x"
  "https://127.0.0.1:65535|https://[::1]:8443|pelko-2.test|io.pelko desktop"
  "https://xn--mgbh0fb.test|https://a-b.c|app.xn--mgbh0fb.test|io.pelko.desktop.signin")

function(normalised out text)
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures 0)
if(GROUP STREQUAL "refused")
  foreach(case IN LISTS refused_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 value)
    list(GET fields 2 expected)
    file(REMOVE_RECURSE "${WORK_DIR}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" "-D${name}=${value}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE log)
    normalised(log "${log}")
    normalised(named "Build setting ${name} is \"${value}\":")
    normalised(expected "${expected}")
    string(FIND "${log}" "${named}" named_at)
    string(FIND "${log}" "${expected}" expected_at)
    if(status EQUAL 0)
      message(SEND_ERROR "${name}=${value}: the configure passed")
      math(EXPR failures "${failures} + 1")
    elseif(named_at EQUAL -1 OR expected_at EQUAL -1)
      message(SEND_ERROR "${name}=${value}: expected \"${named} ... ${expected}\" in: ${log}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${WORK_DIR}")
elseif(GROUP STREQUAL "accepted")
  foreach(case IN LISTS accepted_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 service)
    list(GET fields 1 globe)
    list(GET fields 2 domain)
    list(GET fields 3 credential)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DLUMORA_SERVICE_ORIGIN=${service}"
                            "-DLUMORA_GLOBE_ORIGIN=${globe}" "-DLUMORA_SERVICE_DOMAIN=${domain}"
                            "-DLUMORA_SIGNIN_CREDENTIAL_SERVICE=${credential}"
                            -P "${SOURCE_DIR}/cmake/build_settings.cmake"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${case}: refused: ${log}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "GROUP is refused or accepted")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
