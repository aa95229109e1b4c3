// The entries without a window over the cold test container: the start-up
// context of the container fixture with an unbound native library, the
// crash manager the test holds, and the core and VPN steps as recording
// stand-ins that reach the container through the override seam.
#pragma once

#include <QString>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main/headless_entry.h"
#include "app/main/headless_steps.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/registry/startup_values.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/shell/container/container_fixture.h"

// Readable failures for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qirvo::test {

using Journal = std::shared_ptr<std::vector<std::string>>;

struct HeadlessFixture {
  HeadlessFixture() {
    // The backend services' own type, never bound: its disposal does nothing.
    context.vuvaDarService = std::make_shared<services::VuvaDarService>();
    steps.preloadCore = [this]() -> QCoro::Task<QString> {
      ++preloads;
      if (preloadError) throw std::runtime_error(*preloadError);
      co_return QString(preloadText);
    };
    steps.initCore = [this](int version) -> QCoro::Task<core::CoreInitResult> {
      initVersions.push_back(version);
      co_return core::CoreInitResult{initFailure};
    };
    steps.startVpn = [this]() -> QCoro::Task<void> {
      ++vpnStarts;
      co_return;
    };
    steps.syncVpnRunState = [this]() -> QCoro::Task<void> {
      ++runStateSyncs;
      co_return;
    };
  }

  app::HeadlessEntryOptions options() {
    app::HeadlessEntryOptions o;
    o.createCrashManager = [this] {
      ++crashManagersMade;
      return crash;
    };
    o.prepareContext = [this](shell::CrashManager&, std::shared_ptr<shell::System> system) -> QCoro::Task<shell::StartupContext> {
      ++contextsPrepared;
      if (contextError) throw std::runtime_error(*contextError);
      shell::StartupContext prepared = context;
      prepared.system = system;
      co_return prepared;
    };
    // The test's rings stand for the full logger.
    o.initLogger = []() -> QCoro::Task<void> { co_return; };
    o.extraOverrides = standIns();
    app::HeadlessSteps recorded = steps;
    Journal j = journal;
    o.extraOverrides.push_back(app::headlessStepsProvider.overrideWith([recorded, j](state::Ref& ref) {
      ref.onDispose([j, crash = std::weak_ptr<shell::CrashManager>(ref.read(shell::crashManagerProvider))] {
        const auto manager = crash.lock();
        j->push_back(manager && manager->isInitialized() ? "container (crash manager up)" : "container (crash manager gone)");
      });
      return recorded;
    }));
    o.extraOverrides.push_back(
        config::configApplyServiceProvider.overrideWithValue(std::shared_ptr<config::ConfigApplyService>(apply)));
    return o;
  }

  // The fixture's stand-ins for the rows later subsystems build.
  std::vector<state::Override> standIns() { return base.standIns(); }

  QStringList runtimeLog() const { return crash->runtimeLogSnapshot(); }
  // The runtime-log lines of one event, without their times; sealed values
  // read "<sealed>".
  QStringList events(const QString& event) const {
    QStringList found;
    for (const QString& line : runtimeLog()) {
      const qsizetype at = line.indexOf(QStringLiteral("[IMPORTANT] ") + event);
      if (at >= 0)
        found << line.mid(at + 12).replace(QRegularExpression(QStringLiteral("<<SENSITIVE:[^>]*>>")),
                                           QStringLiteral("<sealed>"));
    }
    return found;
  }
  static QStringList lines(const QString& part) {
    QStringList found;
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(part)) found << line;
    return found;
  }

  ContainerFixture base;
  shell::StartupContext& context = base.context;
  std::shared_ptr<shell::CrashManager> crash = base.crash;
  std::shared_ptr<RecordingConfigApplyService> apply = std::make_shared<RecordingConfigApplyService>();
  Journal journal = std::make_shared<std::vector<std::string>>();
  app::HeadlessSteps steps;
  std::optional<std::string> preloadError;
  QString preloadText;
  std::optional<core::CoreInitFailure> initFailure;
  std::optional<std::string> contextError;
  std::vector<int> initVersions;
  int preloads = 0;
  int vpnStarts = 0;
  int runStateSyncs = 0;
  int crashManagersMade = 0;
  int contextsPrepared = 0;
};

}  // namespace qirvo::test
