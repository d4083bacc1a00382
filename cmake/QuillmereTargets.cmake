# Helpers that give every target of ours the same warnings and sanitizers.
# Third-party code (whisper.cpp) is built with its own flags.

function(quillmere_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QUILLMERE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # GCC 12 reports overlapping copies inside std::string at -O3 that cannot
      # happen (its bug 105329); keep the warning, don't fail the build on it.
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  if(QUILLMERE_SANITIZE STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  elseif(QUILLMERE_SANITIZE STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
  elseif(NOT QUILLMERE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILLMERE_SANITIZE must be empty, address or thread")
  endif()
  if(flags)
    # GCC's flow analysis reports phantom uninitialised reads in std::variant
    # and std::optional once sanitizer instrumentation is in.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# quillmere_add_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per source folder; headers are included as "folder/Header.h".
function(quillmere_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quillmere_apply_flags(${name})
endfunction()

# quillmere_add_test(NAME SOURCES ... DEPS ... [CONCURRENCY] [FIXTURES ...])
# A GoogleTest executable; CONCURRENCY marks it for the ThreadSanitizer run.
# FIXTURES names CTest fixtures (e.g. generated files) its tests need.
function(quillmere_add_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "" "SOURCES;DEPS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  quillmere_apply_flags(${name})
  # One label per test: a list would not survive gtest_discover_tests' PROPERTIES.
  set(label unit)
  if(ARG_CONCURRENCY)
    set(label concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  set(fixtures)
  if(ARG_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ENVIRONMENT QUILLMERE_TEST=1 ${fixtures})
endfunction()

# quillmere_add_fuzzer(NAME SOURCE DEPS ... COVERAGE ...)
# A libFuzzer target (QUILLMERE_FUZZ, clang only); COVERAGE names the
# libraries whose code gives the fuzzer its coverage feedback.
function(quillmere_add_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS;COVERAGE" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  quillmere_apply_flags(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(library ${ARG_COVERAGE})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()
