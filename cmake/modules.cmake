# hilo_module(<target> <dir> [PUBLIC libs...] [PRIVATE libs...])
# A static library made of every .cpp directly inside <dir> (sub-folders are their own modules).
#
# Each module is a room with its own include root: its headers are named "<room>/<file>.h"
# (<room> is <dir> without the leading "src/"), and a target sees them only when it links the
# module. The root is a folder in the build tree holding one link to <dir>, so no target sees
# src/ as a whole (docs/architecture.md; scripts/check-includes holds the rest of the walls).
function(hilo_module target dir)
  cmake_parse_arguments(M "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})

  string(REGEX REPLACE "^src/" "" room "${dir}")
  set(root ${CMAKE_BINARY_DIR}/rooms/${target})
  get_filename_component(parent ${root}/${room} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${room})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${room} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# hilo_test(<name> <dir> libs...): one GoogleTest binary per test folder.
function(hilo_test name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # The folder's own files (layouts): __FILE__ is relative when the shared compiler cache rewrites paths.
  target_compile_definitions(${name} PRIVATE HILO_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  # Prefixed with the binary so that `ctest -R <area>` selects one area.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "HILO_LAYOUTS=${CMAKE_SOURCE_DIR}/layouts;HILO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
