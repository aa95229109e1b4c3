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
#ifdef DOUBLE_BLOCKING_HTTPDNS
/* The switch waits until the test releases it: whichever thread calls it stays
 * inside. Bounded only so that a call the test can never release (made on the
 * test's own thread) fails the test instead of hanging it. */
#include <pthread.h>
#include <time.h>
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
static int entered, waiting, released;
EXPORT char* vuvadar_set_httpdns_config(const char* req) {
  (void)req;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 5;
  pthread_mutex_lock(&gate);
  entered = waiting = 1;
  while (!released && pthread_cond_timedwait(&opened, &gate, &until) == 0) {}
  waiting = 0;
  pthread_mutex_unlock(&gate);
  return copy("");
}
/* Bit 0: a switch has begun; bit 1: one is waiting now. */
EXPORT int double_httpdns_state(void) {
  pthread_mutex_lock(&gate);
  const int state = entered | (waiting << 1);
  pthread_mutex_unlock(&gate);
  return state;
}
EXPORT void double_httpdns_release(void) {
  pthread_mutex_lock(&gate);
  released = 1;
  pthread_cond_broadcast(&opened);
  pthread_mutex_unlock(&gate);
}
#else
EXPORT char* vuvadar_set_httpdns_config(const char* req) { (void)req; return copy(""); }
#endif
EXPORT char* vuvadar_get_httpdns_status(void) { return copy(""); }
#endif
