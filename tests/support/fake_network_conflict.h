#pragma once
// Recording fakes of the network-conflict check and notice controller, for
// tests of the code that runs them (the VPN start, the start-up sequence, the
// core error dialog).
//
//   auto detector = std::make_shared<test::FakeNetworkConflictDetector>();
//   auto notices = std::make_shared<test::RecordingNoticeController>();
//   detector->notices.push_back(test::sampleConflictNotice());
//   ProviderContainer c({network::networkConflictDetectorProvider.overrideWithValue(detector),
//                        network::networkConflictNoticeControllerProvider.overrideWithValue(notices)});
//   ... notices->shown.size() == 1;
//
// Both may be held at a gate (the call waits until the test opens it), and both
// append to one shared call log when given the same one, so a test can check
// the order "detect", "show" against its own entries.
#include <QString>
#include <QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/state/async/completer.h"

namespace qirvo::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// A notice with one default-route signal of the named tool.
inline network::NetworkConflictNotice sampleConflictNotice(const QString& tool = QStringLiteral("Tailscale")) {
  network::NetworkConflictSignal signal{
      .type = network::NetworkConflictSignalType::defaultRoute,
      .ruleId = QStringLiteral("default_route"),
      .message = tool + QStringLiteral(" may be taking over system routes."),
      .detail = tool + QStringLiteral(" may be taking over system routes."),
      .entity = tool,
      .metadata = {},
  };
  return network::NetworkConflictNotice::fromEnvironmentSignals({signal}, QDateTime::currentDateTime());
}

// A gate a call waits at until the test opens it.
class CallGate {
 public:
  void close() { gate_.emplace(); }
  void open() {
    if (gate_) gate_->complete();
    gate_.reset();
  }
  bool closed() const { return gate_.has_value(); }
  QCoro::Task<void> pass() {
    if (!gate_) co_return;
    auto future = gate_->future();
    co_await future;
  }

 private:
  std::optional<async::Completer<void>> gate_;
};

class FakeNetworkConflictDetector : public network::NetworkConflictDetector {
 public:
  // Given out in order; the empty notice once they run out.
  std::deque<network::NetworkConflictNotice> notices;
  int calls = 0;
  CallGate gate;
  CallLog log;

  QCoro::Task<network::NetworkConflictNotice> detect() override {
    ++calls;
    if (log) log->push_back("detect");
    co_await gate.pass();
    if (notices.empty()) co_return network::NetworkConflictNotice::empty(QDateTime::currentDateTime());
    network::NetworkConflictNotice next = notices.front();
    notices.pop_front();
    co_return next;
  }
};

class RecordingNoticeController : public network::NetworkConflictNoticeController {
 public:
  std::vector<network::NetworkConflictNotice> shown;
  std::vector<network::NetworkConflictNotice> ignored;
  // What show answers for a notice with signals (an empty one gives false).
  bool showResult = true;
  CallGate gate;
  CallLog log;

  QCoro::Task<bool> show(network::NetworkConflictNotice notice) override {
    shown.push_back(notice);
    if (log) log->push_back("show " + notice.fingerprint.toStdString());
    co_await gate.pass();
    co_return notice.hasSignals() && showResult;
  }
  QCoro::Task<void> ignore(network::NetworkConflictNotice notice) override {
    ignored.push_back(notice);
    if (log) log->push_back("ignore " + notice.fingerprint.toStdString());
    co_return;
  }
};

}  // namespace qirvo::test
