# Shared build helpers: every directory builds one static library with these.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)

if(NOT CMAKE_CXX_FLAGS_DEBUG MATCHES "-O")
  set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "sorvane builds with Clang 19 or newer (found ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION}); see cmake/Clang.cmake")
endif()

# libstdc++ 12's std::stable_sort calls its own deprecated
# std::get_temporary_buffer, which Clang reports at every use.
# Error propagation (kernel/result/try.hpp) is built on statement expressions.
set(SORVANE_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers
    -Wno-deprecated-declarations -Wno-gnu-statement-expression-from-macro-expansion -Wthread-safety)

# The sanitized build instruments everything it compiles; the fuzz build adds
# libFuzzer's coverage counters (without its main, which only the fuzz
# targets link).
if(SORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(SORVANE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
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

# sorvane_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [SANITIZED]
#              [RUN_UNDER command ...])
# One GoogleTest binary per library; SANITIZED tests are also built and run
# in the AddressSanitizer build. RUN_UNDER starts the binary through a
# command that sets up what it needs (a session bus, a display).
function(sorvane_test name)
  cmake_parse_arguments(A "SANITIZED" "" "SOURCES;DEPS;LABELS;RUN_UNDER" ${ARGN})
  if(NOT SORVANE_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${A_RUN_UNDER} $<TARGET_FILE:${name}> --gtest_brief=1)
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
# A libFuzzer target, built only in the sanitized fuzz build. The test runs it
# for a bounded time over its seeds in fuzz/<name>.
function(sorvane_fuzz name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT (SORVANE_SANITIZE AND SORVANE_FUZZ))
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
  set(seed_arg "")
  if(EXISTS ${seeds})
    set(seed_arg "'${seeds}'")
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${A_SECONDS} -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${seed_arg}")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;sanitized")
  set_property(GLOBAL APPEND PROPERTY SORVANE_SANITIZED_TESTS ${name})
endfunction()
