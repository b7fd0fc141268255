# hilo_module(<target> <dir> [EXCLUDE files...] [PUBLIC libs...] [PRIVATE libs...])
# A static library made of every .cpp directly inside <dir> (sub-folders are their own modules),
# except the EXCLUDE'd file names, which another target of the folder builds.
function(hilo_module target dir)
  cmake_parse_arguments(M "" "" "EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(name ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${dir}/${name})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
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
  # Prefixed with the binary so that `ctest -R <area>` selects one area.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "HILO_LAYOUTS=${CMAKE_SOURCE_DIR}/layouts;HILO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
