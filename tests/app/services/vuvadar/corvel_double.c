/* A minimal native HTTP library for start-up checks: built several times, each
 * variant leaving out what its definitions say. */
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char* copy(const char* text) {
  char* out = malloc(strlen(text) + 1);
  strcpy(out, text);
  return out;
}

EXPORT char* vuvadar_request_sync(const char* req) { (void)req; return copy(""); }
EXPORT char* vuvadar_download_to_file(const char* req) { (void)req; return copy(""); }
#ifndef DOUBLE_NO_CANCEL
EXPORT int vuvadar_cancel(const char* id) { (void)id; return 0; }
#endif
EXPORT int vuvadar_cancel_all(void) { return 0; }
EXPORT void vuvadar_set_proxy(const char* url) { (void)url; }
EXPORT void vuvadar_free_string(char* s) { free(s); }
#ifdef DOUBLE_BRIDGE
EXPORT int vuvadar_bridge_enabled(void) { return DOUBLE_BRIDGE; }
#endif
#ifndef DOUBLE_NO_LISTENER
EXPORT void vuvadar_set_log_listener(void (*cb)(char*)) {
  if (cb) {
    cb(copy("{\"level\":\"debug\",\"source\":\"VUVADAR\",\"msg\":\"double one\",\"time\":null}"));
    cb(copy("{\"level\":\"debug\",\"source\":\"VUVADAR\",\"msg\":\"double two\"}"));
  }
}
EXPORT char* vuvadar_set_httpdns_config(const char* req) { (void)req; return copy(""); }
EXPORT char* vuvadar_get_httpdns_status(void) { return copy(""); }
#endif
