# qirvo_add_subdirectories(): adds every direct subdirectory of the current source
# directory that has a CMakeLists.txt, so a new component needs no edit above it.
function(qirvo_add_subdirectories)
  file(GLOB _entries LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_dir IN LISTS _entries)
    if(IS_DIRECTORY "${_dir}" AND EXISTS "${_dir}/CMakeLists.txt")
      add_subdirectory("${_dir}")
    endif()
  endforeach()
endfunction()

# The app's layers (app/layers.txt, read by app/CMakeLists.txt).
# qirvo_layer_target(VAR [DIR]): the layer target of DIR (default: the current
# source directory), from the longest prefix the table lists.
function(qirvo_layer_target out)
  if(ARGC GREATER 1)
    set(_dir ${ARGV1})
  else()
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_dir})
  while(NOT _rel STREQUAL "")
    get_property(_target GLOBAL PROPERTY "QIRVO_LAYER_OF_${_rel}")
    if(_target)
      set(${out} ${_target} PARENT_SCOPE)
      return()
    endif()
    get_filename_component(_rel "${_rel}" DIRECTORY)
  endwhile()
  message(FATAL_ERROR "${_dir} has no layer in app/layers.txt")
endfunction()

# qirvo_sources(FILES...): adds each file to the layer target of its own
# directory (a file outside the source tree, such as a generated one, goes to
# the current directory's).
function(qirvo_sources)
  foreach(_file IN LISTS ARGN)
    get_filename_component(_abs "${_file}" ABSOLUTE)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
    file(RELATIVE_PATH _built ${CMAKE_BINARY_DIR} ${_abs})
    if(_rel MATCHES "^\\.\\." OR NOT _built MATCHES "^\\.\\.")
      qirvo_layer_target(_target)
    else()
      get_filename_component(_dir "${_abs}" DIRECTORY)
      qirvo_layer_target(_target ${_dir})
    endif()
    target_sources(${_target} PRIVATE ${_file})
  endforeach()
endfunction()
