include(GoogleTest)

# zelto_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per component; every TEST becomes its own CTest case.
function(zelto_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelto_options GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZELTO_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# zelto_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(zelto_add_benchmark name)
  if(NOT ZELTO_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelto_options benchmark::benchmark)
endfunction()
