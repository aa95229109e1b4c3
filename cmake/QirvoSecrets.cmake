# Build-time secrets: the app's RSA private key (JWK), the crash and log reader's
# public key (JWK), the bridge secret and the crash-reporting service's project
# key and domain. They are files that are never committed;
# QIRVO_SECRETS_DIR points at them. When the directory holds none, development
# values are generated there, so a fresh clone builds and runs.
set(QIRVO_SECRETS_DIR "${CMAKE_SOURCE_DIR}/.secrets" CACHE PATH "Directory with the build-time secret files")

set(_qirvo_secret_files app_private.jwk peer_public.jwk bridge_secret.txt crash_report_key.txt
    crash_report_domain.txt)
set(_qirvo_need_gen FALSE)
foreach(f IN LISTS _qirvo_secret_files)
  if(NOT EXISTS "${QIRVO_SECRETS_DIR}/${f}")
    set(_qirvo_need_gen TRUE)
  endif()
endforeach()
if(_qirvo_need_gen)
  message(STATUS "Generating development secrets in ${QIRVO_SECRETS_DIR}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/gen-dev-secrets" "${QIRVO_SECRETS_DIR}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "scripts/gen-dev-secrets failed (${_rc})")
  endif()
endif()
foreach(f IN LISTS _qirvo_secret_files)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QIRVO_SECRETS_DIR}/${f}")
endforeach()

file(READ "${QIRVO_SECRETS_DIR}/app_private.jwk" QIRVO_SECRET_APP_PRIVATE_JWK)
file(READ "${QIRVO_SECRETS_DIR}/peer_public.jwk" QIRVO_SECRET_PEER_PUBLIC_JWK)
file(READ "${QIRVO_SECRETS_DIR}/bridge_secret.txt" QIRVO_SECRET_BRIDGE)
string(STRIP "${QIRVO_SECRET_APP_PRIVATE_JWK}" QIRVO_SECRET_APP_PRIVATE_JWK)
string(STRIP "${QIRVO_SECRET_PEER_PUBLIC_JWK}" QIRVO_SECRET_PEER_PUBLIC_JWK)
string(STRIP "${QIRVO_SECRET_BRIDGE}" QIRVO_SECRET_BRIDGE)
file(READ "${QIRVO_SECRETS_DIR}/crash_report_key.txt" QIRVO_SECRET_CRASH_REPORT_KEY)
file(READ "${QIRVO_SECRETS_DIR}/crash_report_domain.txt" QIRVO_SECRET_CRASH_REPORT_DOMAIN)
string(STRIP "${QIRVO_SECRET_CRASH_REPORT_KEY}" QIRVO_SECRET_CRASH_REPORT_KEY)
string(STRIP "${QIRVO_SECRET_CRASH_REPORT_DOMAIN}" QIRVO_SECRET_CRASH_REPORT_DOMAIN)
if(NOT QIRVO_SECRET_CRASH_REPORT_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "crash_report_key.txt must hold the project key in lower-case hexadecimal digits")
endif()
if(NOT QIRVO_SECRET_CRASH_REPORT_DOMAIN MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "crash_report_domain.txt must hold a host domain")
endif()

# The build's identity as the crash reports and start-up diagnostics name it.
set(QIRVO_GIT_COMMIT_HASH "22a756ce" CACHE STRING "Commit the build is made from")
set(QIRVO_ARTIFACT_TARGET "macos-amd64" CACHE STRING "Artifact target of the build")
set(QIRVO_DISTRIBUTION_CHANNEL "" CACHE STRING "Distribution channel (empty for the ordinary release)")
set(QIRVO_DIST_BUILD_TIME_MS "1785504764944" CACHE STRING "Build time of the distribution, ms since the epoch")
if(NOT QIRVO_DIST_BUILD_TIME_MS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QIRVO_DIST_BUILD_TIME_MS must be a whole number of milliseconds")
endif()
foreach(_v QIRVO_GIT_COMMIT_HASH QIRVO_ARTIFACT_TARGET QIRVO_DISTRIBUTION_CHANNEL)
  if("${${_v}}" MATCHES "[\\\"]")
    message(FATAL_ERROR "${_v} must not hold quotes or backslashes")
  endif()
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_secrets.cpp.in" "${CMAKE_BINARY_DIR}/generated/build_secrets.cpp" @ONLY)
add_library(qirvo_build_secrets STATIC "${CMAKE_BINARY_DIR}/generated/build_secrets.cpp")
target_include_directories(qirvo_build_secrets PUBLIC "${CMAKE_SOURCE_DIR}/cmake/include")
