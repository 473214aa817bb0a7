# What the build fixes for the update commands: the version, the source revision, the day of the build and the
# updater's public key, in the generated header "system/build_info.hpp". Included by apps/desktop/CMakeLists.txt
# after kestrova_system exists.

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
file(CONFIGURE OUTPUT "${build_info_dir}/system/build_info.hpp" CONTENT [[
#pragma once
// Written by the build (apps/desktop/system/build_info.cmake); do not edit.
#include <string_view>
namespace kestrova::system::build_info {
inline constexpr std::string_view APP_VERSION = "@PROJECT_VERSION@";
inline constexpr std::string_view COMMIT = "@KESTROVA_BUILD_COMMIT@";
inline constexpr std::string_view BUILD_DATE = "@KESTROVA_BUILD_DATE@";
inline constexpr std::string_view UPDATER_PUBLIC_KEY = "@KESTROVA_UPDATER_PUBKEY@";
}  // namespace kestrova::system::build_info
]] @ONLY)
target_include_directories(kestrova_system PUBLIC "${build_info_dir}")
