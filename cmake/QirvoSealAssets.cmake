# qirvo_seal_assets(<target> <asset-key> <plain> [<asset-key> <plain> ...])
#   Seals each plain source (a path relative to the calling directory) for the
#   app's public key QIRVO_APP_PUBLIC_JWK with qirvo-seal-assets, into the build
#   tree at <build dir>/sealed-assets/<target>/<asset-key>, never into the
#   source tree, and compiles the sealed files into <target> as the resources
#   ":/<asset-key>", where the application's resource bundle serves them under
#   their asset keys ("assets/plugins/<id>/manifest.json.enc"). A file is sealed
#   again, with a fresh key and nonce, only when its source or the key changes.
#   The target's properties QIRVO_SEALED_ASSET_ROOT and QIRVO_SEALED_ASSET_FILES
#   name the tree and its files, so the built-in manifest of the target
#   (qirvo_add_built_in_manifest) lists them.
include(QirvoBuiltInManifest)  # QIRVO_APP_PUBLIC_JWK, the one key setting of sealed assets

function(qirvo_seal_assets target)
  set(_pairs ${ARGN})
  list(LENGTH _pairs _count)
  math(EXPR _odd "${_count} % 2")
  if(_count EQUAL 0 OR _odd)
    message(FATAL_ERROR "qirvo_seal_assets(${target} ...) takes pairs of <asset-key> <plain file>")
  endif()
  if(NOT EXISTS "${QIRVO_APP_PUBLIC_JWK}")
    message(FATAL_ERROR "QIRVO_APP_PUBLIC_JWK (${QIRVO_APP_PUBLIC_JWK}) does not exist")
  endif()
  set(_root "${CMAKE_BINARY_DIR}/sealed-assets/${target}")
  set(_outputs)
  while(_pairs)
    list(POP_FRONT _pairs _key _plain)
    # The key becomes a path under the build tree and a resource name: it must
    # stay inside "assets/".
    if(NOT _key MATCHES "^assets/[^/\\\\]" OR _key MATCHES "(^|/)\\.\\.?(/|$)" OR _key MATCHES "\\\\|//|/$")
      message(FATAL_ERROR "qirvo_seal_assets: ${_key} is not an asset key under assets/")
    endif()
    get_filename_component(_source "${_plain}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${_source}")
      message(FATAL_ERROR "qirvo_seal_assets: ${_source} does not exist")
    endif()
    set(_out "${_root}/${_key}")
    get_filename_component(_out_dir "${_out}" DIRECTORY)
    add_custom_command(
      OUTPUT "${_out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${_out_dir}"
      COMMAND qirvo-seal-assets file --key "${QIRVO_APP_PUBLIC_JWK}" --in "${_source}" --out "${_out}"
      DEPENDS qirvo-seal-assets "${_source}" "${QIRVO_APP_PUBLIC_JWK}"
      COMMENT "Sealing ${_key}"
      VERBATIM)
    list(APPEND _outputs "${_out}")
  endwhile()
  # One resource per call: a target may seal assets from several directories.
  get_property(_calls TARGET ${target} PROPERTY QIRVO_SEALED_ASSET_CALLS)
  if(NOT _calls)
    set(_calls 0)
  endif()
  math(EXPR _calls "${_calls} + 1")
  set_property(TARGET ${target} PROPERTY QIRVO_SEALED_ASSET_CALLS ${_calls})
  set_property(TARGET ${target} PROPERTY QIRVO_SEALED_ASSET_ROOT "${_root}")
  set_property(TARGET ${target} APPEND PROPERTY QIRVO_SEALED_ASSET_FILES ${_outputs})
  qt_add_resources(${target} "${target}_sealed_assets_${_calls}" PREFIX "/" BASE "${_root}" FILES ${_outputs})
endfunction()
