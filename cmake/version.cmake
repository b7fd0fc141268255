# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P version.cmake
# Writes the version unit with the commit the tree is at; run at every build, it rewrites the
# file only when that changed, so that a build without changes recompiles nothing.
set(commit unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND head)
    set(commit ${head})
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
set(text "// Written by cmake/version.cmake at build time.\n#include \"install/version.h\"\n\nnamespace hilo::install {\n\nconst char* Version() { return \"${VERSION}\"; }\nconst char* Commit() { return \"${commit}\"; }\n\n}  // namespace hilo::install\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
