# The desktop: GTK 3 window, WebKitGTK page host and the AppIndicator tray,
# all in tallowen_platform. Tests that need a display (tests/**/*_xvfb.cpp) run under
# tests/support/with-display (a private Xvfb and D-Bus session each).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
target_link_libraries(tallowen_platform PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR
  PkgConfig::GIO_UNIX)

set(TALLOWEN_DISPLAY_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-display)

# Runs once the whole tree is known: the test support library, the product
# and the benchmarks exist by then.
function(tallowen_desktop_targets)
  # A bare WebKitGTK window that loads a blank page, or the page itself
  # served as the program serves it: the baselines of the start-up benchmark.
  add_executable(startup_bare_webview ${CMAKE_SOURCE_DIR}/bench/startup_bare_webview.cpp)
  target_link_libraries(startup_bare_webview PRIVATE tallowen_platform)
  set_target_properties(startup_bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TARGET startup_bench)
    add_dependencies(startup_bench tallowen startup_bare_webview)
    target_compile_definitions(startup_bench PRIVATE TALLOWEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
  # The idle window with a large queue, against the bare window idling on the page.
  if(TARGET idle_window_bench)
    add_dependencies(idle_window_bench tallowen startup_bare_webview)
    target_link_libraries(idle_window_bench PRIVATE tallowen_commands)
    target_compile_definitions(idle_window_bench PRIVATE TALLOWEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()

  if(NOT BUILD_TESTING)
    return()
  endif()
  # Tests that open windows: one executable per tests/**/*_xvfb.cpp, each
  # run in its own Xvfb and D-Bus session.
  find_package(GTest REQUIRED)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  file(GLOB_RECURSE display_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_xvfb.cpp)
  foreach(test_file IN LISTS display_tests)
    get_filename_component(test_name ${test_file} NAME_WE)
    add_executable(${test_name} ${test_file})
    target_link_libraries(${test_name} PRIVATE tallowen_test_support GTest::gtest_main PkgConfig::X11)
    target_compile_definitions(${test_name} PRIVATE TALLOWEN_BINARY="$<TARGET_FILE:tallowen>"
      TALLOWEN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    add_dependencies(${test_name} tallowen)
    add_test(NAME ${test_name} COMMAND ${TALLOWEN_DISPLAY_WRAPPER} $<TARGET_FILE:${test_name}>)
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 300 LABELS display)
  endforeach()
endfunction()
cmake_language(DEFER CALL tallowen_desktop_targets)
