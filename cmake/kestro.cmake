# Shared build rules: warnings, sanitizers and the two helpers every library uses.

add_library(kestro_options INTERFACE)
target_compile_options(kestro_options INTERFACE -Wall -Wextra)
# Warnings fail the development and CI builds. The optimised build a user runs does not stop on them: g++ 12's
# flow warnings at -O3 (maybe-uninitialized, stringop-overflow) report paths that cannot happen.
if(KESTRO_WERROR)
  target_compile_options(kestro_options INTERFACE -Werror)
endif()
if(KESTRO_SANITIZE)
  target_compile_options(kestro_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestro_options INTERFACE -fsanitize=address,undefined)
endif()

# kestro_library(<target> ALIAS <alias> [SOURCE_DIR dir] [DEPS targets...] [PRIVATE_DEPS targets...])
# Builds <SOURCE_DIR>/*.cpp (default src/) into a static library with include/ as its public headers.
function(kestro_library target)
  cmake_parse_arguments(ARG "" "ALIAS;SOURCE_DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCE_DIR)
    set(ARG_SOURCE_DIR src)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "${target}: no sources in ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE_DIR}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${target} PUBLIC kestro_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
endfunction()

# kestro_tests(<name> SOURCES files... DEPS targets... [LABELS labels...] [TIMEOUT s] [PROCESSORS n]
#              [RESOURCE_LOCK names...])
# One GoogleTest binary; every TEST is its own ctest test so ctest -j runs them in parallel. A test that runs in
# real time (a capture, a preview, a stream) declares the processors its children keep busy, so that a parallel
# run never gives out more than the machine has; RESOURCE_LOCK keeps tests that share something apart.
function(kestro_tests name)
  if(NOT KESTRO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestro_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KESTRO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # kestro/testing/require.hpp: a missing tool skips a test, or fails it under CI.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/libs/kestro-sys/tests/include")
  set(extra "")
  if(ARG_PROCESSORS)
    list(APPEND extra PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}/"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ${extra})
endfunction()

# kestro_include_probe(<test> TARGET <probe target> FROM <library> HEADER <include path> [FORBIDDEN])
# The ctest test <test> builds one object with <library>'s include paths and usage requirements that includes
# <include path> (as "<include path>"). An allowed use must build; a FORBIDDEN one must fail, and fail because
# the header is not found (not for some other fault of the probe). Used to keep libraries from reaching up.
function(kestro_include_probe test)
  cmake_parse_arguments(ARG "FORBIDDEN" "TARGET;FROM;HEADER" "" ${ARGN})
  add_library(${ARG_TARGET} OBJECT EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/include_probe.cpp")
  target_link_libraries(${ARG_TARGET} PRIVATE ${ARG_FROM})
  target_compile_definitions(${ARG_TARGET} PRIVATE "KESTRO_PROBE_HEADER=\"${ARG_HEADER}\"")
  add_test(NAME ${test} COMMAND "${CMAKE_COMMAND}" --build "${PROJECT_BINARY_DIR}" --target ${ARG_TARGET})
  # One build at a time in the tree: two at once would share ninja's log.
  set_tests_properties(${test} PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_LOCK kestro_build_tree)
  if(ARG_FORBIDDEN)
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_HEADER}: No such file or directory")
  endif()
endfunction()
