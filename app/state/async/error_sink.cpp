#include "app/state/async/error_sink.h"

#include <cstdio>
#include <mutex>

namespace qirvo::async {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

ErrorSink& currentSink() {
  static ErrorSink sink;
  return sink;
}

ErrorSink& currentZoneHandler() {
  static ErrorSink handler;
  return handler;
}

void printToStderr(std::exception_ptr error, const std::string& source) {
  const std::string text = describeException(error);
  std::fprintf(stderr, "Unhandled error in %s: %s\n", source.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

ErrorSink setErrorSink(ErrorSink sink) {
  std::lock_guard lock(sinkMutex());
  ErrorSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

void reportUnhandledError(std::exception_ptr error, std::string_view source) noexcept {
  try {
    ErrorSink sink;
    {
      std::lock_guard lock(sinkMutex());
      sink = currentSink();
    }
    // Called outside the lock, so a sink may log, report or even replace itself.
    if (sink) sink(error, std::string(source));
    else printToStderr(error, std::string(source));
  } catch (...) {
  }
}

ErrorSink setZoneErrorHandler(ErrorSink handler) {
  std::lock_guard lock(sinkMutex());
  ErrorSink previous = std::move(currentZoneHandler());
  currentZoneHandler() = std::move(handler);
  return previous;
}

void reportGuardedError(std::exception_ptr error, std::string_view source) noexcept {
  try {
    ErrorSink zone;
    {
      std::lock_guard lock(sinkMutex());
      zone = currentZoneHandler();
    }
    if (!zone) return reportUnhandledError(error, source);
    zone(error, std::string(source));
  } catch (...) {
  }
}

std::string describeException(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace qirvo::async
