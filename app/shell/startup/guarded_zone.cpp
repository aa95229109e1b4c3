#include "app/shell/startup/guarded_zone.h"

#include <QThread>

#include "app/shell/crash/crash_manager.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::shell {

namespace {

// The name the start-up body itself runs under; other work carries its own.
constexpr const char* kBodyName = "runMainBody";

}  // namespace

struct GuardedZone::Handler {
  GuardedZone* zone;
  void operator()(std::exception_ptr error, const std::string& workName) const { zone->record(error, workName); }
};

GuardedZone::GuardedZone(CrashManager& crashManager)
    : crashManager_(crashManager), previous_(async::setZoneErrorHandler(Handler{this})) {}

GuardedZone::~GuardedZone() {
  async::ErrorSink current = async::setZoneErrorHandler(std::move(previous_));
  const auto* ours = current.target<Handler>();
  if (!ours || ours->zone != this) async::setZoneErrorHandler(std::move(current));
}

void GuardedZone::run(std::function<QCoro::Task<>()> body) { async::spawnGuarded(std::move(body), kBodyName); }

void GuardedZone::record(std::exception_ptr error, const std::string& workName) {
  // Work may end on a worker thread; the record is made on the zone's thread.
  if (QThread::currentThread() != context_.thread()) {
    QMetaObject::invokeMethod(&context_, [this, error, workName] { record(error, workName); }, Qt::QueuedConnection);
    return;
  }
  // The work's name tells which of the zone's tasks failed.
  const std::optional<QString> context =
      workName == kBodyName ? std::nullopt : std::optional<QString>(QString::fromStdString(workName));
  crashManager_.recordError(error, QString::fromLatin1(kZoneErrorSource), {}, context);
}

}  // namespace qirvo::shell
