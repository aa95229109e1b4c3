# qirvo_add_built_in_manifest(<target> DIRECTORY <dir> KEY_PREFIX <prefix> [SEALED_FROM <target>])
#   Seals the manifest of every file under <dir> (keys "<prefix>/<path>") for
#   the app's public key and compiles it into <target> as the resource
#   ":/assets/asset_update/manifest.json.enc", the built-in copy that remote
#   asset updates are compared with. The manifest is written by
#   qirvo-seal-assets before rcc packs it, again whenever a file in <dir>, the
#   key or the build time changes. The key is QIRVO_APP_PUBLIC_JWK (a private
#   JWK works too: only its public half is used). The assets qirvo_seal_assets
#   sealed into SEALED_FROM (default: <target>) are listed too.
if(EXISTS "${QIRVO_SECRETS_DIR}/app_public.jwk")
  set(_qirvo_default_app_public "${QIRVO_SECRETS_DIR}/app_public.jwk")
else()
  set(_qirvo_default_app_public "${QIRVO_SECRETS_DIR}/app_private.jwk")
endif()
set(QIRVO_APP_PUBLIC_JWK "${_qirvo_default_app_public}" CACHE FILEPATH
    "The app's RSA public key (JWK) the built-in asset manifest is sealed for")

function(qirvo_add_built_in_manifest target)
  cmake_parse_arguments(M "" "DIRECTORY;KEY_PREFIX;SEALED_FROM" "" ${ARGN})
  if(NOT M_SEALED_FROM)
    set(M_SEALED_FROM ${target})
  endif()
  if(NOT EXISTS "${QIRVO_APP_PUBLIC_JWK}")
    message(FATAL_ERROR "QIRVO_APP_PUBLIC_JWK (${QIRVO_APP_PUBLIC_JWK}) does not exist")
  endif()
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${M_DIRECTORY}/*")
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/asset-update")
  set(_out "${_dir}/manifest.json.enc")
  # Assets that qirvo_seal_assets seals (also from directories configured
  # later) are listed too: a managed bundle serves only what its manifest names.
  set(_sealed_root "$<TARGET_PROPERTY:${M_SEALED_FROM},QIRVO_SEALED_ASSET_ROOT>")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND qirvo-seal-assets manifest --key "${QIRVO_APP_PUBLIC_JWK}" --data-dir "${M_DIRECTORY}"
            --prefix "${M_KEY_PREFIX}" --generated-at-ms "${QIRVO_DIST_BUILD_TIME_MS}" --out "${_out}"
            "$<$<BOOL:${_sealed_root}>:--sealed-dir;${_sealed_root}>"
    DEPENDS qirvo-seal-assets ${_files} "${QIRVO_APP_PUBLIC_JWK}"
            "$<TARGET_PROPERTY:${M_SEALED_FROM},QIRVO_SEALED_ASSET_FILES>"
    COMMENT "Sealing the built-in asset manifest"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  # Where it lies, for tests that lay the built-in assets out as a directory.
  set(QIRVO_BUILT_IN_MANIFEST_FILE "${_out}" CACHE INTERNAL "The sealed built-in asset manifest")
  qt_add_resources(${target} qirvo_asset_update_manifest PREFIX /assets/asset_update BASE "${_dir}" FILES "${_out}")
endfunction()
