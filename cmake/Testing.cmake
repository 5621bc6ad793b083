# Unit tests: GoogleTest next to the code. veltrano_test(NAME SOURCES... LIBS ...)
if(VELTRANO_BUILD_TESTS)
  enable_testing()
  if(VELTRANO_WINDOWS)
    # cross-built from /usr/src/googletest, see scripts/windows-deps.sh
    find_package(GTest REQUIRED PATHS ${VELTRANO_WIN_DEPS} NO_DEFAULT_PATH)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# The independent test peers scripts/setup.sh builds (the fallback channel's entry server...).
set(VELTRANO_PEERS_DIR "${PROJECT_SOURCE_DIR}/build/peers" CACHE PATH "Built test peers")

# Where a test program runs: under ctest on the build machine, or, in a Windows build, under Wine
# by scripts/wine-tests.sh (which reads wine-tests.txt). LABELS and ENVIRONMENT are for ctest.
function(veltrano_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;ENVIRONMENT" ${ARGN})
  if(VELTRANO_WINDOWS)
    set_property(GLOBAL APPEND PROPERTY VELTRANO_WINE_TESTS ${name})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

function(veltrano_test name)
  if(NOT VELTRANO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} veltrano_test_main GTest::gtest GTest::gmock)
  veltrano_add_test(${name} LABELS ${T_LABELS})
  if(NOT VELTRANO_WINDOWS)
    # the test main's answer when cases skipped and none failed
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# libFuzzer targets (clang only): fuzz_NAME, built by the `fuzzers` target into build/fuzz.
# veltrano_fuzz(NAME SOURCES... LIBS... FLOOR n [SEEDS dir] [DICT file]): SEEDS and DICT, beside
# the sources, start the run past the first checks; FLOOR is the coverage (libFuzzer's cov) a
# working harness reaches from its seeds alone, under which scripts/fuzz.sh fails.
if(VELTRANO_BUILD_FUZZ)
  # Every library is instrumented, not only the harnesses: libFuzzer is guided by the coverage of
  # the code under test, and the sanitizers and invariant checks watch all of it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VELTRANO_CHECKS)
  add_custom_target(fuzzers)
endif()
function(veltrano_fuzz name)
  if(NOT VELTRANO_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "FLOOR;SEEDS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_FLOOR)
    message(FATAL_ERROR "fuzz_${name}: give the coverage FLOOR its harness always reaches")
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers fuzz_${name})
  # Read by scripts/fuzz.sh, one key=value a line.
  set(run "floor=${F_FLOOR}\n")
  if(F_SEEDS)
    string(APPEND run "seeds=${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS}\n")
  endif()
  if(F_DICT)
    string(APPEND run "dict=${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT}\n")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzz_${name}.run "${run}")
endfunction()
