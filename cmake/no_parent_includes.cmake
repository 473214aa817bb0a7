# kestro_check_no_parent_includes(<source root>)
# Fails when a source under apps/, libs/, bench/ or fuzz/ includes a path with "../": a library sees only the
# headers of those it declares, and a relative include would reach past that. Run at configure time and, as the
# test kestro_no_parent_includes, on the sources as they are when the tests run:
#   cmake -DKESTRO_SOURCE_ROOT=<source root> -P no_parent_includes.cmake
function(kestro_check_no_parent_includes root)
  set(found "")
  foreach(top apps libs bench fuzz)
    file(GLOB_RECURSE sources "${root}/${top}/*.cpp" "${root}/${top}/*.hpp" "${root}/${top}/*.h" "${root}/${top}/*.c")
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
      foreach(line IN LISTS lines)
        file(RELATIVE_PATH name "${root}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND found "${name}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "includes that reach a file by a relative path (\"../\"):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KESTRO_SOURCE_ROOT)
  kestro_check_no_parent_includes("${KESTRO_SOURCE_ROOT}")
endif()
