# The page: every file under ui/ is embedded in the program as an asset table
# that both hosts serve (the window over tallowen://, the test host over
# loopback HTTP). The page's copy of the language catalogs, js/catalogs.js, is
# generated from src/i18n into the build folder and embedded beside ui/, so
# the page and the back end read the same catalogs by construction.

# Script mode: this file, run by the build below with OUTPUT and FILES, writes
# the catalogs module. Each catalog goes in as its file's JSON text, unchanged
# (JSON is a JavaScript expression), under "./i18n/<file name>".
if(CMAKE_SCRIPT_MODE_FILE)
  set(body "// Generated from src/i18n by cmake/Page.cmake; do not edit.\n")
  string(APPEND body "// Each catalog is its source file's text, unchanged.\n")
  string(APPEND body "export const CATALOG_FILES = {\n")
  foreach(file IN LISTS FILES)
    file(READ ${file} text)
    string(STRIP "${text}" text)
    get_filename_component(name ${file} NAME)
    string(APPEND body "\"./i18n/${name}\":\n${text},\n")
  endforeach()
  string(APPEND body "};\n")
  file(WRITE ${OUTPUT}.tmp "${body}")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/ui/js/catalogs.js)
  message(FATAL_ERROR "ui/js/catalogs.js is generated into the build folder; remove the copy in ui/")
endif()

file(GLOB_RECURSE TALLOWEN_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
tallowen_embed(embedded_page ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp
  BASE ${CMAKE_SOURCE_DIR}/ui FILES ${TALLOWEN_PAGE_FILES})

set(TALLOWEN_PAGE_BUILD ${CMAKE_BINARY_DIR}/page)
add_custom_command(
  OUTPUT ${TALLOWEN_PAGE_BUILD}/js/catalogs.js
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TALLOWEN_PAGE_BUILD}/js
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${TALLOWEN_PAGE_BUILD}/js/catalogs.js
          "-DFILES=${TALLOWEN_CATALOGS}" -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TALLOWEN_CATALOGS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Generating the page's catalogs"
  VERBATIM)
tallowen_embed(embedded_page_generated ${CMAKE_BINARY_DIR}/generated/embedded_page_generated.cpp
  BASE ${TALLOWEN_PAGE_BUILD} FILES ${TALLOWEN_PAGE_BUILD}/js/catalogs.js)

target_sources(tallowen_core PRIVATE
  ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp
  ${CMAKE_BINARY_DIR}/generated/embedded_page_generated.cpp)

# The test host: the same page and the same commands on 127.0.0.1, for the
# page's tests in a browser. Tests only; never installed.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  file(GLOB TALLOWEN_TESTHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
  list(FILTER TALLOWEN_TESTHOST_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  # The loopback TLS peer and the fake video site's pieces, for --fake-video-site.
  add_executable(tallowen-testhost ${TALLOWEN_TESTHOST_SOURCES}
    ${CMAKE_SOURCE_DIR}/tests/support/tls_peer.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_video_site.cpp)
  target_include_directories(tallowen-testhost PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tallowen-testhost PRIVATE tallowen_commands PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
    Threads::Threads)
endif()
