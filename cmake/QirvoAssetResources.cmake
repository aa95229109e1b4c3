# qirvo_add_asset_resources(<target> NAME <name> PREFIX <prefix> DIRECTORY <dir>)
#   Compiles every file under <dir> into <target> as the Qt resource
#   "<prefix>/<path under dir>", through rcc's two-pass big-resource form (the
#   data goes straight into an object file instead of a C++ array of tens of
#   MiB). Code that reads them calls Q_INIT_RESOURCE(<name>), which also pulls
#   the object out of a static library. A file added to <dir> is picked up at
#   the next build.
function(qirvo_add_asset_resources target)
  cmake_parse_arguments(R "" "NAME;PREFIX;DIRECTORY" "" ${ARGN})
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${R_DIRECTORY}/*")
  list(SORT _files)
  set(_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"${R_PREFIX}\">\n")
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _alias "${R_DIRECTORY}" "${_file}")
    set(_path "${_file}")
    foreach(_text _alias _path)
      string(REPLACE "&" "&amp;" ${_text} "${${_text}}")
      string(REPLACE "<" "&lt;" ${_text} "${${_text}}")
      string(REPLACE "\"" "&quot;" ${_text} "${${_text}}")
    endforeach()
    string(APPEND _qrc "  <file alias=\"${_alias}\">${_path}</file>\n")
  endforeach()
  string(APPEND _qrc "</qresource>\n</RCC>\n")
  # Written only when it changes, so an unchanged directory rebuilds nothing.
  set(_qrc_file "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}.qrc")
  file(CONFIGURE OUTPUT "${_qrc_file}" CONTENT "${_qrc}" @ONLY)
  qt_add_big_resources(_objects "${_qrc_file}")
  # The rcc steps run in this directory; the target may live elsewhere.
  add_custom_target(${R_NAME}_objects DEPENDS ${_objects})
  add_dependencies(${target} ${R_NAME}_objects)
  target_sources(${target} PRIVATE ${_objects})
endfunction()
