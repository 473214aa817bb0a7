# The local S3 store of the cloud upload's tests and benchmark: s3rver and aws4 at the exact versions of
# package-lock.json beside this file, installed by npm into the build tree (nothing of theirs is kept in the
# repository), run by s3_gate.js with node.
#
# kestrova_s3_store(<target>...) makes each target depend on the install and gives it KESTROVA_S3_GATE_SCRIPT,
# KESTROVA_S3_NODE_PATH and KESTROVA_NODE_PROGRAM.

find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)

set(s3_store_source "${CMAKE_CURRENT_LIST_DIR}")
set(s3_store_install "${CMAKE_BINARY_DIR}/s3-store")
set(s3_store_stamp "${s3_store_install}/installed.stamp")
file(MAKE_DIRECTORY "${s3_store_install}")

add_custom_command(
  OUTPUT "${s3_store_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${s3_store_source}/package.json"
          "${s3_store_source}/package-lock.json" "${s3_store_install}"
  COMMAND "${NPM_PROGRAM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${s3_store_stamp}"
  WORKING_DIRECTORY "${s3_store_install}"
  DEPENDS "${s3_store_source}/package.json" "${s3_store_source}/package-lock.json"
  COMMENT "Installing the local S3 store of the tests with npm"
  VERBATIM)
add_custom_target(kestrova_s3_store DEPENDS "${s3_store_stamp}")

# The paths are the function's own: it is also called from folders that never saw this file's variables.
function(kestrova_s3_store)
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} kestrova_s3_store)
    target_compile_definitions(${target} PRIVATE
      KESTROVA_S3_GATE_SCRIPT="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/s3_gate.js"
      KESTROVA_S3_NODE_PATH="${CMAKE_BINARY_DIR}/s3-store/node_modules"
      KESTROVA_NODE_PROGRAM="${NODE_PROGRAM}")
  endforeach()
endfunction()
