# Every test of the suite requires this fixture. Its cleanup,
# NoProcessLeftBehind (tests/CMakeLists.txt), runs once all of them have
# ended, also under `ctest -j` or a -R that picks a few, and fails while a
# program of the build directory still runs. A test added with add_test()
# is given the fixture with set_tests_properties().
set(TALVO_PROCESS_FIXTURE talvo_processes)

# talvo_test(NAME SOURCES a.cpp b.cpp LIBS lib... [LABEL label])
# One GoogleTest program, its tests registered with CTest one by one.
function(talvo_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # Where the checkout is, for tests that check it is left unwritten.
  target_compile_definitions(${name} PRIVATE TALVO_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  set(labels unit)
  if(T_LABEL)
    set(labels ${T_LABEL})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${labels}" ENVIRONMENT "TALVO_BUILD_DIR=${CMAKE_BINARY_DIR}"
      FIXTURES_REQUIRED ${TALVO_PROCESS_FIXTURE}
    DISCOVERY_TIMEOUT 60)
endfunction()
