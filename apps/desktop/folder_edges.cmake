# Which of the application's libraries may include which, derived from the uses each folder declares
# (kestrova_folder in CMakeLists.txt). For every ordered pair of folders, the ctest test
# kestrova_folders/<from>_includes_<to> builds a probe object with <from>'s library and one header of <to>: where
# <from> uses <to> (itself or through the libraries it uses) it must build; across any other pair it must fail,
# and fail because the header is not found. A use added without its declaration, or a library that reaches past
# what it declares, fails here.
#
# The test kestro_no_parent_includes fails for any include of a path with "../", the one way past these walls.

foreach(to IN LISTS KESTROVA_FOLDERS)
  file(GLOB to_headers RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${to}/*.hpp")
  list(SORT to_headers)
  list(GET to_headers 0 header_${to})
endforeach()

foreach(from IN LISTS KESTROVA_FOLDERS)
  foreach(to IN LISTS KESTROVA_FOLDERS)
    if(from STREQUAL to)
      continue()
    endif()
    set(forbidden FORBIDDEN)
    if(to IN_LIST KESTROVA_SEES_${from})
      set(forbidden "")
    endif()
    kestro_include_probe(kestrova_folders/${from}_includes_${to} TARGET kestrova_probe_${from}_${to}
      FROM kestrova_${from} HEADER "${header_${to}}" ${forbidden})
  endforeach()
endforeach()

add_test(NAME kestro_no_parent_includes
  COMMAND "${CMAKE_COMMAND}" -DKESTRO_SOURCE_ROOT=${PROJECT_SOURCE_DIR}
    -P "${PROJECT_SOURCE_DIR}/cmake/no_parent_includes.cmake")
set_tests_properties(kestro_no_parent_includes PROPERTIES LABELS unit TIMEOUT 60)
