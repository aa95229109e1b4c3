#pragma once
// Where errors that nobody awaits end up: the exception of a fire-and-forget task, a
// failed Completer whose failure nobody looked at. One sink per process; the crash
// manager installs itself here once it exists, until then lines go to stderr.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace qirvo::async {

// source: who lost the error (the name given to spawnGuarded, "Completer", ...).
using ErrorSink = std::function<void(std::exception_ptr error, const std::string& source)>;

// Installs sink and returns the one it replaces; an empty sink restores the default
// (one line on stderr). Safe from any thread.
ErrorSink setErrorSink(ErrorSink sink);

// Hands error to the current sink. Never throws: a sink that throws is ignored.
void reportUnhandledError(std::exception_ptr error, std::string_view source) noexcept;

// The text of an exception: what() for std::exception, "unknown exception" otherwise.
std::string describeException(const std::exception_ptr& error);

// Errors of work started with spawnGuarded belong to the guarded zone that runs the
// process's start-up body, when the process has one (the interactive start
// installs it); without a zone handler they go to the error sink like any other
// lost error. Installs handler and returns the one it replaces; safe from any thread.
ErrorSink setZoneErrorHandler(ErrorSink handler);

// Hands the error of guarded work to the zone handler, else to the sink. Never throws.
void reportGuardedError(std::exception_ptr error, std::string_view source) noexcept;

// Replaces the sink for one scope (tests, nested tools).
class ScopedErrorSink {
 public:
  explicit ScopedErrorSink(ErrorSink sink) : previous_(setErrorSink(std::move(sink))) {}
  ~ScopedErrorSink() { setErrorSink(std::move(previous_)); }
  ScopedErrorSink(const ScopedErrorSink&) = delete;
  ScopedErrorSink& operator=(const ScopedErrorSink&) = delete;

 private:
  ErrorSink previous_;
};

}  // namespace qirvo::async
