# The page: every file under ui/ is embedded in the program as an asset table
# that both hosts serve (the window over tallowen://, the test host over
# loopback HTTP). The page's copy of the language catalogs is generated from
# src/i18n into the build folder and embedded beside ui/, so the page and the
# back end read the same catalogs by construction: js/catalogs/<code>.js for
# each catalog, which the page loads when it first shows that language, and
# js/languages.js, the list of languages with their names and directions,
# which the language menus need from the start.

# Script mode: this file, run by the build below with OUTPUT_DIR and FILES,
# writes those modules. Each catalog goes in as its file's JSON text,
# unchanged (JSON is a JavaScript expression).
if(CMAKE_SCRIPT_MODE_FILE)
  function(write_module path body)
    file(WRITE ${path}.tmp "${body}")
    file(RENAME ${path}.tmp ${path})
  endfunction()
  # A JSON string literal of `text`: the names and directions hold no
  # control characters.
  function(json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
  endfunction()

  file(MAKE_DIRECTORY ${OUTPUT_DIR}/catalogs)
  set(languages "// Generated from src/i18n by cmake/Page.cmake; do not edit.\n")
  string(APPEND languages "// Each language by code, with its catalog's \"meta.\" texts.\n")
  string(APPEND languages "export const LANGUAGES = {\n")
  foreach(file IN LISTS FILES)
    file(READ ${file} text)
    string(STRIP "${text}" text)
    get_filename_component(code ${file} NAME_WE)
    string(TOLOWER ${code} code)
    write_module(${OUTPUT_DIR}/catalogs/${code}.js
      "// Generated from src/i18n/${code}.json by cmake/Page.cmake; do not edit.\nexport default ${text};\n")
    set(meta "")
    foreach(key IN ITEMS meta.native_name meta.dir)
      string(JSON value ERROR_VARIABLE missing GET "${text}" ${key})
      if(NOT missing)
        json_string(value "${value}")
        if(NOT meta STREQUAL "")
          string(APPEND meta ", ")
        endif()
        string(APPEND meta "\"${key}\": ${value}")
      endif()
    endforeach()
    string(APPEND languages "  \"${code}\": { ${meta} },\n")
  endforeach()
  string(APPEND languages "};\n")
  write_module(${OUTPUT_DIR}/languages.js "${languages}")
  return()
endif()

foreach(generated IN ITEMS js/catalogs js/languages.js js/catalogs.js)
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui/${generated})
    message(FATAL_ERROR "ui/${generated} is generated into the build folder; remove the copy in ui/")
  endif()
endforeach()

file(GLOB_RECURSE TALLOWEN_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
tallowen_embed(embedded_page ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp
  BASE ${CMAKE_SOURCE_DIR}/ui FILES ${TALLOWEN_PAGE_FILES})

set(TALLOWEN_PAGE_BUILD ${CMAKE_BINARY_DIR}/page)
set(TALLOWEN_PAGE_CATALOGS ${TALLOWEN_PAGE_BUILD}/js/languages.js)
foreach(catalog IN LISTS TALLOWEN_CATALOGS)
  get_filename_component(code ${catalog} NAME_WE)
  string(TOLOWER ${code} code)
  list(APPEND TALLOWEN_PAGE_CATALOGS ${TALLOWEN_PAGE_BUILD}/js/catalogs/${code}.js)
endforeach()
add_custom_command(
  OUTPUT ${TALLOWEN_PAGE_CATALOGS}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIR=${TALLOWEN_PAGE_BUILD}/js
          "-DFILES=${TALLOWEN_CATALOGS}" -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TALLOWEN_CATALOGS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Generating the page's catalogs"
  VERBATIM)
tallowen_embed(embedded_page_generated ${CMAKE_BINARY_DIR}/generated/embedded_page_generated.cpp
  BASE ${TALLOWEN_PAGE_BUILD} FILES ${TALLOWEN_PAGE_CATALOGS})

target_sources(tallowen_core PRIVATE
  ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp
  ${CMAKE_BINARY_DIR}/generated/embedded_page_generated.cpp)

# The test host: the same page and the same commands on 127.0.0.1, for the
# page's tests in a browser. Tests only; never installed.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  file(GLOB TALLOWEN_TESTHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
  list(FILTER TALLOWEN_TESTHOST_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  # The loopback TLS peer and the fake video site's and providers' pieces, for
  # --fake-video-site and --fake-providers.
  add_executable(tallowen-testhost ${TALLOWEN_TESTHOST_SOURCES}
    ${CMAKE_SOURCE_DIR}/tests/support/tls_peer.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_video_site.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_provider.cpp)
  target_include_directories(tallowen-testhost PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tallowen-testhost PRIVATE tallowen_commands PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
    Threads::Threads)
endif()
