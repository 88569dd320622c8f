# One helper per target kind. Every module includes from the project root, so
# headers are named by their path: "host/host.h", "shared-signin/src/net/record.h".

function(lumora_library NAME)
  cmake_parse_arguments(L "" "" "SRCS;DEPS" ${ARGN})
  add_library(lumora_${NAME} STATIC ${L_SRCS})
  add_library(lumora::${NAME} ALIAS lumora_${NAME})
  target_include_directories(lumora_${NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(lumora_${NAME} PRIVATE -Wall -Wextra)
  target_link_libraries(lumora_${NAME} PUBLIC ${L_DEPS})
endfunction()

# A GoogleTest binary; each test case becomes one CTest test, listed when the
# tests run (so discovery needs no display at build time).
function(lumora_test NAME)
  cmake_parse_arguments(T "" "TIMEOUT" "SRCS;DEPS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${NAME} ${T_SRCS})
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    LUMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LUMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${NAME}." PROPERTIES ${props})
endfunction()

# A module whose sources are every .cc file of its folder (main.cc excluded).
function(lumora_module NAME)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cc$")
  set(deps)
  foreach(dep ${M_DEPS})
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  if(srcs)
    lumora_library(${NAME} SRCS ${srcs} DEPS ${deps})
    set_property(GLOBAL APPEND PROPERTY LUMORA_MODULES lumora::${NAME})
  endif()
endfunction()

# Every *_test.cc of a test folder is its own test binary, linked with all
# modules (or, with ONLY, with just DEPS).
function(lumora_test_folder)
  cmake_parse_arguments(F "ONLY" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  set(link lumora::all)
  if(F_ONLY)
    set(link)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    lumora_test(${folder}_${base} SRCS ${t} DEPS ${link} ${F_DEPS}
                TIMEOUT ${F_TIMEOUT} LABELS ${F_LABELS})
  endforeach()
endfunction()
