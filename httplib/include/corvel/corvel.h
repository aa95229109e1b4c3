/* Corvel: the native HTTP library behind a C interface.
 *
 * Every text that crosses is NUL-terminated UTF-8. Input texts stay the caller's:
 * they are copied before anything else and a NULL pointer reads as the empty text.
 * Returned texts (and texts handed to a callback) are allocated by the library,
 * are never NULL, and are released exactly once with vuvadar_free_string.
 *
 * Requests, download requests and the HTTPDNS envelope arrive sealed by the bridge
 * codec, and their results leave sealed; the proxy URL, request ids, counts and
 * log events are plain. With the codec off, sealing passes texts through.
 */
#ifndef CORVEL_CORVEL_H
#define CORVEL_CORVEL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CORVEL_EXPORT __attribute__((visibility("default")))
#else
#define CORVEL_EXPORT
#endif

/* The bridge codec's HKDF info labels of the two directions (requests to the
 * library, results back). The application's own codec derives its keys with the
 * same labels. */
#define CORVEL_BRIDGE_REQUEST_LABEL "corvel-req1"
#define CORVEL_BRIDGE_RESPONSE_LABEL "corvel-rsp1"

/* The fixed answers (sealed like any other) when a sealed input cannot be opened:
 * of vuvadar_request_sync and vuvadar_request_async (no statusCode member), of
 * vuvadar_download_to_file, and of vuvadar_set_httpdns_config. */
#define CORVEL_REQUEST_CODEC_FAILURE "{\"error\":\"codec: decryption failed\"}"
#define CORVEL_DOWNLOAD_CODEC_FAILURE "{\"statusCode\":-1,\"error\":\"codec: decryption failed\"}"
#define CORVEL_HTTPDNS_CODEC_FAILURE "{\"ok\":false,\"error\":\"codec: decryption failed\"}"

/* Receives a text it must release with vuvadar_free_string. */
typedef void (*vuvadar_callback)(char* text);

/* Sealed HttpRequest in, sealed HttpResponse out; blocks until the exchange ends. */
CORVEL_EXPORT char* vuvadar_request_sync(const char* req);
/* As vuvadar_request_sync, on a thread of the library; the result goes to cb (if any). */
CORVEL_EXPORT void vuvadar_request_async(vuvadar_callback cb, const char* req);
/* Sealed FileDownloadRequest in, sealed FileDownloadResponse out. */
CORVEL_EXPORT char* vuvadar_download_to_file(const char* req);
/* 1 when a pending request or download under this id was cancelled, else 0. */
CORVEL_EXPORT int vuvadar_cancel(const char* id);
/* The number of pending requests and downloads cancelled. */
CORVEL_EXPORT int vuvadar_cancel_all(void);
/* Sets the global proxy; empty clears it, a text that is not a URL is ignored. */
CORVEL_EXPORT void vuvadar_set_proxy(const char* proxyUrl);
/* Registers the log callback (NULL clears it). A new callback receives two
 * self-test events at once. Clearing or replacing waits until deliveries to the
 * previous callback that are in flight have returned. */
CORVEL_EXPORT void vuvadar_set_log_listener(vuvadar_callback cb);
/* Sealed HTTPDNS envelope in, sealed {"ok":...} result out. */
CORVEL_EXPORT char* vuvadar_set_httpdns_config(const char* req);
/* Sealed HTTPDNS status. */
CORVEL_EXPORT char* vuvadar_get_httpdns_status(void);
/* 1 when the bridge codec is on, else 0. */
CORVEL_EXPORT int vuvadar_bridge_enabled(void);
/* Releases a text of the library; NULL is ignored. */
CORVEL_EXPORT void vuvadar_free_string(char* s);

#ifdef __cplusplus
}
#endif

#endif /* CORVEL_CORVEL_H */
