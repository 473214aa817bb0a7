# Which subject of the project library may include which. For every ordered pair of subjects, a probe object is
# built with the first subject's library and one header of the second: across a use listed below it builds; across
# any other it fails, and fails because the header is not found (not for some other fault of the probe). A use
# declared in a subject's CMakeLists.txt but not listed here, or listed but not declared, fails its test.
#
# A subject may use those it names and, through them, theirs.
set(uses_bubbles "")
set(uses_model bubbles)
set(uses_captions model bubbles)
set(uses_motion model bubbles)
set(uses_editor motion model bubbles)
set(uses_catalog editor motion captions model bubbles)

set(header_bubbles bubbles/bubbles.hpp)
set(header_model model/timeline.hpp)
set(header_captions captions/captions.hpp)
set(header_motion motion/motion.hpp)
set(header_editor editor/editor.hpp)
set(header_catalog catalog/catalog.hpp)

foreach(from IN LISTS KESTRO_PROJECT_SUBJECTS)
  foreach(to IN LISTS KESTRO_PROJECT_SUBJECTS)
    if(from STREQUAL to)
      continue()
    endif()
    set(forbidden FORBIDDEN)
    if(to IN_LIST uses_${from})
      set(forbidden "")
    endif()
    kestro_include_probe(kestro_project_subjects/${from}_includes_${to} TARGET kestro_project_probe_${from}_${to}
      FROM kestro::project_${from} HEADER "kestro/project/${header_${to}}" ${forbidden})
  endforeach()
endforeach()
