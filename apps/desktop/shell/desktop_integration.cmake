# The shell's ties to the desktop: global shortcuts (X11 key grabs over xcb), links handed between launches
# over the D-Bus session bus (GDBus), and what the build fixes for the update commands. Included by this
# folder's CMakeLists.txt after kestrova_shell exists.

find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTROVA_SHELL_DESKTOP REQUIRED IMPORTED_TARGET xcb xcb-keysyms gio-2.0)
target_link_libraries(kestrova_shell PUBLIC PkgConfig::KESTROVA_SHELL_DESKTOP)

# The source revision (12 lower-case hex digits) and the day of the build, fixed at configure time. Without
# git the revision is twelve zeros; SOURCE_DATE_EPOCH, when set, fixes the day.
set(KESTROVA_BUILD_COMMIT "000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE head RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 12 KESTROVA_BUILD_COMMIT)
  endif()
endif()
string(TIMESTAMP KESTROVA_BUILD_DATE "%Y-%m-%d" UTC)

# The minisign public key that update packages must be signed with: the key file's text in base64.
# Empty: the updater downloads and installs nothing.
set(KESTROVA_UPDATER_PUBKEY "" CACHE STRING "minisign public key of update packages, base64 of the key file")

set(build_info_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${build_info_dir}/kestrova/shell/build_info.hpp" CONTENT [[
#pragma once
// Written by the build (apps/desktop/shell/desktop_integration.cmake); do not edit.
#include <string_view>
namespace kestrova::shell::build_info {
inline constexpr std::string_view APP_VERSION = "@PROJECT_VERSION@";
inline constexpr std::string_view COMMIT = "@KESTROVA_BUILD_COMMIT@";
inline constexpr std::string_view BUILD_DATE = "@KESTROVA_BUILD_DATE@";
inline constexpr std::string_view UPDATER_PUBLIC_KEY = "@KESTROVA_UPDATER_PUBKEY@";
}  // namespace kestrova::shell::build_info
]] @ONLY)
target_include_directories(kestrova_shell PUBLIC "${build_info_dir}")

if(KESTRO_TESTS)
  # A second launch of the program as far as links go: hands its link arguments to the running process.
  add_executable(kestrova_link_launch tests/desktop/link_launch.cpp)
  target_link_libraries(kestrova_link_launch PRIVATE kestro_options kestrova::shell)

  file(GLOB desktop_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/*_test.cpp")
  kestro_tests(kestrova_shell_desktop_tests SOURCES ${desktop_tests}
    DEPS kestrova::shell kestro::net_test_support kestro::capture_test_support
    LABELS unit TIMEOUT 180)
  target_compile_definitions(kestrova_shell_desktop_tests PRIVATE
    KESTROVA_LINK_LAUNCH="$<TARGET_FILE:kestrova_link_launch>")
  add_dependencies(kestrova_shell_desktop_tests kestrova_link_launch)
endif()
