# For executables that are never shipped (tests, benchmarks, test-only hosts). GCC's variable
# tracking at -O2 -g takes an eighth to two fifths of the compile time of the test- and
# coroutine-heavy sources; without it the debug information keeps line tables and types and
# locates optimised locals the way plain var-tracking does. The code generated is the same.
function(korvane_test_only target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>)
endfunction()

# Unity batches for a component's library and test executable (see KORVANE_UNITY). A source with
# options of its own (-O3 for the matcher, say) stays a translation unit of its own.
function(korvane_unity target)
  if(KORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVANE_UNITY_BATCH})
  endif()
endfunction()

# One library per component folder. Sources are every .cpp below the folder except tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp) and per-backend files listed by the component itself.
# Tests of one component form one GoogleTest executable; fuzz targets one executable each.
function(korvane_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${f})
    else()
      set(skip FALSE)
      foreach(ex IN LISTS ARG_EXCLUDE)
        if(f MATCHES "${ex}")
          set(skip TRUE)
        endif()
      endforeach()
      if(NOT skip)
        list(APPEND lib_sources ${f})
      endif()
    endif()
  endforeach()

  add_library(korvane_${name} STATIC ${lib_sources})
  korvane_unity(korvane_${name})
  target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS})

  if(KORVANE_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    korvane_unity(${name}_test)
    korvane_test_only(${name}_test)
    if(KORVANE_TEST_CODE_FLAGS)
      target_compile_options(${name}_test PRIVATE ${KORVANE_TEST_CODE_FLAGS})
    endif()
    target_link_libraries(${name}_test PRIVATE korvane_${name} ${ARG_TEST_DEPS} korvane_test_support GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()

  if(KORVANE_FUZZ)
    foreach(f IN LISTS fuzz_sources)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE korvane_${name} ${ARG_TEST_DEPS})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()

# The sanitizer tree is not optimised (it compiles in half the time -O1 takes); a source whose
# tests there are bound by the processor in its own loops (image scaling, for the matcher's and the
# previews' tests) is compiled at -O2 in it, with the sanitizers' checks as everywhere else. The
# other trees keep their build type's flags. Sources are named relative to the calling folder.
function(korvane_optimise_under_sanitizers)
  if(KORVANE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O2)
  endif()
endfunction()
