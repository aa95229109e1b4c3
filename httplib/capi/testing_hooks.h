#pragma once
// Exports of the test build of the library (libcorvel_testing.so) only.
//
// Its start-up reads, once, when the library is loaded:
//   CORVEL_TESTING_BRIDGE_SECRET     the bridge secret (set and empty: no codec);
//                                    unset: 000102...1f, the secret of the known vectors
//   CORVEL_TESTING_FIXED_NONCE       24 hexadecimal digits: every sealing uses this nonce
//   CORVEL_TESTING_EXTRA_ROOTS       a PEM file trusted besides the built-in roots
//   CORVEL_TESTING_DEFAULT_TIMEOUT_MS the time limit of a request without one (10 s)
//   CORVEL_TESTING_MAX_BODY_BYTES    the cap of a body held in memory (64 MiB)
//   CORVEL_TESTING_EMAS_BOOTSTRAP    comma-separated bootstrap addresses of the EMAS HTTPDNS service
//   CORVEL_TESTING_EMAS_ADDITIONAL   its further service addresses (set and empty: none)
//   CORVEL_TESTING_EMAS_DOMAIN       its bootstrap host name (host[:port])
//   CORVEL_TESTING_EMAS_SNI          its default TLS server name
//   CORVEL_TESTING_ALIDNS_ENDPOINTS  the Alibaba public DNS service addresses
//   CORVEL_TESTING_HTTPDNS_RETIRE_MS how long a replaced HTTPDNS state lives on (30 s)
#include "httplib/include/corvel/corvel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records a log event as the library's own code would.
CORVEL_EXPORT void corvel_testing_record_event(const char* level, const char* source, const char* message);

#ifdef __cplusplus
}
#endif
