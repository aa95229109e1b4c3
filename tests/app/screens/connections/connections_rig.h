// A connections page over a held core client, fake time and the real history.
#pragma once

#include <QCoreApplication>

#include <memory>

#include "app/core/controller/core_controller.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/ui/files/file_picker.h"
#include "app/screens/connections/connections_page_model.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/proxies/proxies_test_support.h"
#include "tests/support/fake_ui.h"

namespace qirvo::screens::test {

using core::ActionMethod;
using core::Json;

// The defaults give a connection that differs from its siblings by id alone, so a test names just
// the counters, start time or host it is about. The port is a string and the chains are an empty
// array.
inline Json connectionJson(const std::string& id, std::int64_t up = 0, std::int64_t down = 0,
                           const std::string& start = "2024-01-01T00:00:00Z", const std::string& host = "h.test") {
  return Json{{"id", id},     {"upload", up},     {"download", down}, {"start", start},
              {"metadata", {{"network", "tcp"}, {"host", host}, {"destinationPort", "443"}}},
              {"chains", Json::array()}, {"rule", "MATCH"}};
}

// The totals are passed in, not summed from the connections, so a test can set them apart from the
// rows. An empty vector still gives a full snapshot with an empty array, unlike the rig's empty
// `reply`.
inline std::string snapshotText(const std::vector<Json>& connections, std::int64_t up = 0, std::int64_t down = 0) {
  Json s = {{"connections", connections}, {"uploadTotal", up}, {"downloadTotal", down}};
  return s.dump();
}

class RecordingClipboard : public network::Clipboard {
 public:
  void setText(const QString& text) override { texts << text; }
  QStringList texts;
};

// Answers every save with `path` (none: cancelled) and keeps the request.
class FakeFilePicker : public ui::FilePicker {
 public:
  QCoro::Task<std::optional<QString>> saveFile(ui::SaveFileRequest request) override {
    // Kept before the answer, so a cancelled save is recorded too.
    requests.push_back(request);
    co_return path;
  }
  std::optional<QString> path;
  std::vector<ui::SaveFileRequest> requests;
};

struct ConnectionsRig {
  // `extra`: further overrides, as a view under test needs them.
  explicit ConnectionsRig(std::vector<state::Override> extra = {}) {
    // Reads `reply` at each call, so text set between two ticks is what the next getConnections
    // returns. It goes back as a JSON string holding the snapshot, not as a parsed object.
    rig.client.answer = [this](ActionMethod m, const Json&) -> std::optional<Json> {
      if (m == ActionMethod::getConnections) return Json(reply);
      if (m == ActionMethod::closeConnection || m == ActionMethod::closeConnections) return Json(true);
      return std::nullopt;
    };
    // The controller and the fake time are members of `rig`, so their shared pointers are built
    // over an empty owner: they point without owning, and the container never deletes them. Both
    // must therefore outlive the container.
    std::vector<state::Override> overrides{
        core::coreControllerProvider.overrideWithValue(
            std::shared_ptr<core::CoreController>(std::shared_ptr<void>(), &rig.controller)),
        shell::containerTimersProvider.overrideWithValue(
            std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &rig.time)),
        exportClipboardProvider.overrideWithValue(std::static_pointer_cast<network::Clipboard>(clipboard)),
        ui::filePickerProvider.overrideWithValue(std::static_pointer_cast<ui::FilePicker>(picker)),
        exportDirectoryServiceProvider.overrideWithValue(std::make_shared<ExportDirectoryService>())};
    for (state::Override& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    context->overlay = &overlay;
  }

  // Separate from the constructor, so `reply` can be set before the page starts.
  void open() {
    page = std::make_unique<ConnectionsPageModel>();
    page->start(*container, context, [this](QUrl url, QVariantMap props, ui::SheetOptions options) {
      return presentSheet(std::move(url), std::move(props), options);
    });
    settle();
  }
  // Records the sheet, then keeps the caller suspended until the test completes `sheetAnswer`.
  QCoro::Task<std::optional<QVariant>> presentSheet(QUrl url, QVariantMap props, ui::SheetOptions options) {
    sheets.push_back({url, props, options});
    auto answer = sheetAnswer.future();
    co_return co_await std::move(answer);
  }
  // Lets posted continuations run.
  void settle() {
    // A continuation may post an event or arm a due timer that posts another, so a single pass
    // could stop halfway through a chain.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      rig.time.flush();
    }
  }
  // Time moves first, then the work it released gets to run.
  void tick(std::chrono::milliseconds step = std::chrono::milliseconds(1000)) {
    rig.time.advance(step);
    settle();
  }
  const state::BoundedList<ConnectionInfo>& history() { return *container->read(state::requestsProvider); }

  struct Sheet {
    QUrl url;
    QVariantMap props;
    ui::SheetOptions options;
  };
  // Members are destroyed from the bottom up: the page goes before the container it was started
  // with, and the container before the controller and time it points to.
  proxies::test::ControllerRig rig;
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
  std::string reply;  // "" : no connections text
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<qirvo::test::FakeViewContext> context = std::make_shared<qirvo::test::FakeViewContext>();
  qirvo::test::RecordingMessageOverlay overlay;
  std::vector<Sheet> sheets;
  async::Completer<std::optional<QVariant>> sheetAnswer;
  std::unique_ptr<ConnectionsPageModel> page;
};

}  // namespace qirvo::screens::test
