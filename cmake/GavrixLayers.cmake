# The layer map: every library and program of the product, its source files
# and the targets it links, written to ${CMAKE_BINARY_DIR}/gavrix_layers.txt
# for scripts/check_layers.py. The CTest check `layers` compares every
# #include "..." of these files with the link graph, so that a header of a
# higher layer (or of a library not linked) fails the check even though the
# repository root is everyone's include root.
#
# File format, one line per target:
#   target<TAB>type<TAB>source dir<TAB>sources (;)<TAB>linked targets (;)

function(_gavrix_layer_dirs dir out)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(dirs ${dir})
  foreach(sub IN LISTS subdirs)
    _gavrix_layer_dirs(${sub} sub_dirs)
    list(APPEND dirs ${sub_dirs})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(gavrix_write_layer_map)
  set(lines "")
  _gavrix_layer_dirs(${PROJECT_SOURCE_DIR} dirs)
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    # Tests, benchmarks and fuzz targets may reach any layer they exercise.
    if(rel MATCHES "^(tests|bench|fuzz)(/|$)")
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      list(FILTER sources EXCLUDE REGEX "\\$<")
      list(FILTER links EXCLUDE REGEX "\\$<")
      list(JOIN sources ";" source_text)
      list(JOIN links ";" link_text)
      string(APPEND lines "${target}\t${type}\t${rel}\t${source_text}\t${link_text}\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/gavrix_layers.txt "${lines}")
endfunction()
