# tallowen_embed(<symbol> <output.cpp> BASE <dir> FILES <file>...)
# Generates a C++ source that holds each file's bytes, reachable through
#   std::span<const tallowen::EmbeddedFile> <symbol>();
# with paths relative to BASE. The files are part of the program, so a change
# to any of them regenerates the table.
function(tallowen_embed symbol output)
  cmake_parse_arguments(EMBED "" "BASE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DOUTPUT=${output}
            -DBASE=${EMBED_BASE} "-DFILES=${EMBED_FILES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${EMBED_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
