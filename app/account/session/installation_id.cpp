/*
 * Keeps one UUID per installation in a file and hands it out through a cached, shared load. get
 * answers from the cache, joins a running load or starts one; that load finds the directory, then
 * reads or writes the file on a worker thread. A failure along the way ends in a generated id held
 * only in memory. The cache and the pending load sit in a shared State without a lock, so get has
 * to be called from one thread.
 */
#include "app/account/session/installation_id.h"

#include <QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/platform/durable_file.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/completer.h"
#include "app/state/util/random_uuid.h"

namespace qirvo::account {

namespace {

const QString kTag = QString::fromLatin1(kInstallationIdLogTag);

// Reads, checks and, when needed, replaces the file; runs on a worker because
// the durable write waits for the disk.
QString loadOrCreateIn(const QString& directory, platform::FileOperations& files,
                       const std::function<QString()>& generate) {
  const std::filesystem::path dir = directory.toStdString();
  const std::filesystem::path file = dir / kInstallationIdFileName;
  if (const auto content = platform::readFileIfPresent(file, files)) {
    // Trimming comes first, so a file that ends in a line break still counts. Upper-case hex
    // digits do not match the pattern and lead to a new id.
    const QString text = QString::fromUtf8(content->data(), static_cast<qsizetype>(content->size())).trimmed();
    if (!text.isEmpty() && isInstallationId(text)) return text;
    shell::appLogger().tagWarn(kTag, QStringLiteral("Invalid installation ID file content, regenerating"));
  }
  const QString id = generate();
  std::error_code error;
  // An existing directory is no error here; the error code is set only when the path cannot be
  // made.
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("Cannot create \"" + dir.string() + "\": " + error.message());
  // Reached when the file is absent and when its content was rejected; in the second case the old
  // content is replaced.
  platform::writeFileAtomically(file, id.toStdString(), {}, files);
  return id;
}

}  // namespace

const QRegularExpression& uuidV4Pattern() {
  // Compiled once on first use. Initialising a function-local static is thread-safe, which matters
  // because the worker reaches this through isInstallationId.
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return pattern;
}

bool isInstallationId(const QString& text) {
  // "$" also matches before a final line end: the match must cover the whole text.
  const QRegularExpressionMatch m = uuidV4Pattern().match(text);
  return m.hasMatch() && m.capturedLength() == text.size();
}

// Held by shared_ptr so that a load in progress can still store its result after the
// InstallationId that started it is gone.
struct InstallationId::State {
  Options options;
  std::optional<QString> cached;
  std::optional<async::Future<QString>> loading;  // the one load the first calls share
};

InstallationId::InstallationId(Options options) : state_(std::make_shared<State>()) {
  // Filled in here so that later code, including the fallback in get, can call generate without
  // testing it.
  if (!options.generate) options.generate = state::randomUuidV4;
  state_->options = std::move(options);
}

std::optional<QString> InstallationId::cached() const { return state_->cached; }

QCoro::Task<QString> InstallationId::loadOrCreate() {
  const Options options = state_->options;  // the object may go while this waits
  std::optional<QString> directory;
  if (options.applicationSupport) directory = co_await options.applicationSupport();
  if (!directory || directory->isEmpty()) throw std::runtime_error("Unable to get application support directory");
  // A worker's exception would reach us wrapped: carry the text instead.
  struct Outcome {
    QString id;
    std::optional<std::string> error;
  };
  // The lambda copies the directory and the generator, but files is a bare pointer: the object
  // behind it must outlive the worker's run.
  QFuture<Outcome> work =
      QtConcurrent::run([dir = *directory, files = options.files, generate = options.generate]() -> Outcome {
        try {
          return {loadOrCreateIn(dir, *files, generate), std::nullopt};
        } catch (const std::exception& e) {
          return {{}, std::string(e.what())};
        }
      });
  const Outcome outcome = co_await work;
  if (outcome.error) throw std::runtime_error(*outcome.error);
  co_return outcome.id;
}

QCoro::Task<QString> InstallationId::get() {
  const std::shared_ptr<State> state = state_;
  // A copy: QCoro moves from a non-const lvalue given to co_return, which
  // would empty the cache for the next caller.
  if (state->cached) co_return QString(*state->cached);
  // There is no suspension between this test and setting loading, so a second call on the same
  // thread finds the future and waits on it.
  if (!state->loading) {
    async::Completer<QString> done;
    state->loading = done.future();
    // State and completer are passed as parameters, not captures: parameters are kept in the
    // coroutine frame, whereas the closure is destroyed at the end of this statement while the
    // load may still be waiting.
    [](InstallationId self, std::shared_ptr<State> state, async::Completer<QString> done) -> QCoro::Task<> {
      QString id;
      try {
        id = co_await self.loadOrCreate();
      } catch (const std::exception& e) {
        shell::appLogger().tagWarn(kTag, QStringLiteral("Failed to load/persist installation ID: ") +
                                             QString::fromUtf8(e.what()));
        id = state->options.generate();
      }
      // The cache is filled before loading is cleared and the waiters are woken, so a call made in
      // between finds the id and starts no second load.
      state->cached = id;
      state->loading.reset();
      done.complete(id);
    }(*this, state, done);
  }
  // The load may have finished without suspending and already reset loading; dereferencing it
  // below would then be undefined.
  if (state->cached) co_return QString(*state->cached);
  // A copy, because the load resets state->loading while this call waits.
  const async::Future<QString> loading = *state->loading;
  co_return co_await loading;
}

InstallationId& processInstallationId() {
  static InstallationId instance({.applicationSupport = []() -> QCoro::Task<std::optional<QString>> {
                                     const QString dir = platform::applicationSupportDirectory();
                                     // An empty path is turned into none; loadOrCreate rejects
                                     // both, and get then falls back to an id in memory.
                                     co_return dir.isEmpty() ? std::nullopt : std::optional<QString>(dir);
                                   },
                                   .files = &platform::systemFileOperations(),
                                   .generate = state::randomUuidV4});
  return instance;
}

}  // namespace qirvo::account
