# The page: every file under ui/ is embedded in the program as an asset table
# that both hosts serve (the window over tallowen://, the test host over
# loopback HTTP).
file(GLOB_RECURSE TALLOWEN_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
tallowen_embed(embedded_page ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp
  BASE ${CMAKE_SOURCE_DIR}/ui FILES ${TALLOWEN_PAGE_FILES})
target_sources(tallowen_core PRIVATE ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
