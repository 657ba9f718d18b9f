# Shared build helpers: every directory builds one static library with these.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)

if(NOT CMAKE_CXX_FLAGS_DEBUG MATCHES "-O")
  set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
endif()

# GCC 12 false positives: -Wrestrict on std::string appends at -O2 and above;
# -Wmismatched-new-delete on coroutine frames, whose promise brings its own
# operator new and delete, once inlining sees both.
set(SORVANE_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers -Wno-restrict
    -Wno-mismatched-new-delete)

# The sanitized build instruments everything it compiles; comparison tracing
# feeds the fuzzers without costing the ordinary tests anything.
if(SORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' instrumentation makes GCC 12 report uninitialised uses
  # inside the standard library that do not exist.
  list(APPEND SORVANE_WARNINGS -Wno-maybe-uninitialized)
  if(SORVANE_FUZZ)
    add_compile_options(-fsanitize-coverage=trace-cmp)
  endif()
endif()

add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_REGEX)

# Groups every library's tests: kernel libraries also run under the sanitizers.
set_property(GLOBAL PROPERTY SORVANE_SANITIZED_TESTS "")

# sorvane_library(<name> SOURCES ... [DEPS ...] [PCH ...])
function(sorvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_PCH)
    target_precompile_headers(${name} PRIVATE ${A_PCH})
  endif()
endfunction()

# sorvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [SANITIZED])
# One GoogleTest binary per library; SANITIZED tests are also built and run
# in the AddressSanitizer build.
function(sorvane_test name)
  cmake_parse_arguments(A "SANITIZED" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT SORVANE_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(SORVANE_SANITIZE AND SORVANE_FUZZ)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_cov_stubs.cpp)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set(labels ${A_LABELS})
  if(A_SANITIZED)
    list(APPEND labels sanitized)
    set_property(GLOBAL APPEND PROPERTY SORVANE_SANITIZED_TESTS ${name})
  endif()
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# sorvane_fuzz(<name> SOURCES ... DEPS ... [SECONDS n])
# A libFuzzer target, built only in the sanitized fuzz build. GCC cannot emit
# libFuzzer's edge counters, so the fuzzer steers by comparison tracing
# (-use_value_profile) instead. The test runs it for a bounded time.
function(sorvane_fuzz name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT (SORVANE_SANITIZE AND SORVANE_FUZZ))
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  file(GLOB fuzzer_rt /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/sanitizer_cov_stubs.cpp)
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${fuzzer_rt})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
  set(seed_arg "")
  if(EXISTS ${seeds})
    set(seed_arg "'${seeds}'")
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -use_value_profile=1 -max_total_time=${A_SECONDS} -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${seed_arg}")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;sanitized")
  set_property(GLOBAL APPEND PROPERTY SORVANE_SANITIZED_TESTS ${name})
endfunction()
