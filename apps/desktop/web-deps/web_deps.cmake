# The front end's libraries (Preact with its hooks, and htm), at the exact versions of package-lock.json beside
# this file. npm installs them into the build tree when the program is built; their ES module files are copied
# under vendor/ and embedded with the page's own files, where the page's import map finds them. Nothing of
# theirs is kept in the repository, and nothing is fetched when the program runs.
#
# Sets KESTROVA_WEB_VENDOR_DIR (the folder to embed from) and KESTROVA_WEB_VENDOR_FILES (paths below it).

find_program(NPM_PROGRAM npm REQUIRED)

set(web_deps_source "${CMAKE_CURRENT_LIST_DIR}")
set(web_deps_install "${CMAKE_BINARY_DIR}/web-deps")
set(KESTROVA_WEB_VENDOR_DIR "${CMAKE_BINARY_DIR}/web-vendor")
set(web_deps_stamp "${web_deps_install}/installed.stamp")
file(MAKE_DIRECTORY "${web_deps_install}")

add_custom_command(
  OUTPUT "${web_deps_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${web_deps_install}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${web_deps_source}/package.json"
          "${web_deps_source}/package-lock.json" "${web_deps_install}"
  COMMAND "${NPM_PROGRAM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${web_deps_stamp}"
  WORKING_DIRECTORY "${web_deps_install}"
  DEPENDS "${web_deps_source}/package.json" "${web_deps_source}/package-lock.json"
  COMMENT "Installing the front end's libraries with npm"
  VERBATIM)

# name in the page | file of the installed package
set(web_vendor_map
  "vendor/preact.js|preact/dist/preact.mjs"
  "vendor/hooks.js|preact/hooks/dist/hooks.mjs"
  "vendor/htm.js|htm/dist/htm.mjs")
set(KESTROVA_WEB_VENDOR_FILES "")
set(web_vendor_outputs "")
set(web_vendor_copies "")
foreach(entry IN LISTS web_vendor_map)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  list(APPEND KESTROVA_WEB_VENDOR_FILES "${name}")
  list(APPEND web_vendor_outputs "${KESTROVA_WEB_VENDOR_DIR}/${name}")
  list(APPEND web_vendor_copies COMMAND "${CMAKE_COMMAND}" -E copy
       "${web_deps_install}/node_modules/${file}" "${KESTROVA_WEB_VENDOR_DIR}/${name}")
endforeach()
add_custom_command(
  OUTPUT ${web_vendor_outputs}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${KESTROVA_WEB_VENDOR_DIR}/vendor"
  ${web_vendor_copies}
  DEPENDS "${web_deps_stamp}"
  COMMENT "Taking the front end's library modules"
  VERBATIM)
