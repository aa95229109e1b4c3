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
