# For executables that are never shipped (tests, benchmarks, test-only hosts). GCC's variable
# tracking at -O2 -g takes an eighth to two fifths of the compile time of the test- and
# coroutine-heavy sources; without it the debug information keeps line tables and types and
# locates optimised locals the way plain var-tracking does. The code generated is the same.
function(korvane_test_only target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking-assignments>)
endfunction()

# What a component's test executable compiles its own sources with: no variable tracking, the
# test command's KORVANE_TEST_CODE_FLAGS, and in the fuzzing tree no coverage instrumentation,
# which only the fuzz targets' runs read (the libraries under test keep theirs, and the
# sanitizers' checks stay on everywhere): it took a fifth of a test batch's compile there.
function(korvane_test_code target)
  korvane_test_only(${target})
  if(KORVANE_TEST_CODE_FLAGS)
    target_compile_options(${target} PRIVATE ${KORVANE_TEST_CODE_FLAGS})
  endif()
  if(KORVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# Precompiled headers (KORVANE_PCH, with clang): the common headers are compiled once per tree, in
# two donor targets, one with the libraries' options and one with the test executables', and every
# component's library, fuzz targets and tests take the matching one (a sixth less compile time in
# the sanitizer tree). GCC loads a precompiled header whole, about two seconds a source for these
# headers, which took back what it saved; clang reads only what a source uses. A source with
# options of its own compiles without (korvane_no_pch). Must come before the components.
if(KORVANE_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(korvane_use_pch ON)
else()
  set(korvane_use_pch OFF)
endif()

function(korvane_pch_donors)
  if(NOT korvane_use_pch)
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/pch_stub.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The precompiled headers' own translation unit.\n")
  endif()
  add_library(korvane_pch_lib OBJECT ${stub})
  target_include_directories(korvane_pch_lib PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvane_pch_lib PRIVATE fmt::fmt nlohmann_json::nlohmann_json PkgConfig::UTF8PROC
                        Threads::Threads Boost::headers)
  target_precompile_headers(korvane_pch_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/base/precompiled.hpp)
  if(KORVANE_TESTS)
    add_library(korvane_pch_test OBJECT ${stub})
    target_include_directories(korvane_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
    korvane_test_code(korvane_pch_test)
    target_link_libraries(korvane_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json PkgConfig::UTF8PROC
                          Threads::Threads Boost::headers GTest::gmock GTest::gtest)
    target_precompile_headers(korvane_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/src/test_support/precompiled.hpp)
  endif()
endfunction()

function(korvane_pch target kind)
  if(korvane_use_pch)
    target_precompile_headers(${target} REUSE_FROM korvane_pch_${kind})
  endif()
endfunction()

# Sources (relative to the calling folder) that compile without the precompiled headers: their
# own options would not match the ones the headers were compiled with.
function(korvane_no_pch)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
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
  korvane_pch(korvane_${name} lib)
  target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS})

  if(KORVANE_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    korvane_unity(${name}_test)
    korvane_test_code(${name}_test)
    korvane_pch(${name}_test test)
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
      korvane_pch(${fname} lib)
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
    korvane_no_pch(${ARGN})
  endif()
endfunction()
