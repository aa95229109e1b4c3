/*
 * Keeps the node card's text and its latency badge in step with the app state, and starts the
 * badge's delay tests. Changes to groups, choices or mode arrive through one shared provider. For
 * the badge they lead to targetChanged(), which follows the single delay of the new target, and
 * then to rebuild(), which works out the look and may schedule a test. A test writes its result to
 * the runtime state, and the badge receives it through that same delay subscription.
 */
#include "app/screens/dashboard/current_node_model.h"

#include "app/screens/dashboard/dashboard_actions.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/group_providers.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::screens {

const state::Provider<NodeInputs> nodeInputsProvider{"nodeInputsProvider", [](state::Ref& ref) {
  NodeInputs in;
  in.groups = ref.watch(state::currentGroupsStateProvider).value;
  in.selected = ref.watch(state::selectedMapProvider);
  // Narrowed to the mode, so other edits of the configuration do not rebuild the inputs.
  in.mode = ref.watch(state::clashConfigPatchProvider.select([](const config::ClashConfig& c) { return c.mode; }));
  return in;
}};

void CurrentNodeModel::attached() {
  subscriptions_.push_back(container().listen(
      nodeInputsProvider,
      [this](const NodeInputs*, const NodeInputs& in) {
        const QString next = currentNodeText(in.mode, in.groups, in.selected);
        if (next == nodeText_) return;
        nodeText_ = next;
        emit nodeTextChanged();
      },
      state::ListenOptions::immediately()));
}

// The tone can resolve to this colour, so the look has to be announced as well or the color
// property would stay stale.
void DelayBadgeModel::setSecondary(const QColor& c) {
  if (c == secondary_) return;
  secondary_ = c;
  emit secondaryChanged();
  emit lookChanged();
}

void DelayBadgeModel::attached() {
  // Both inputs are read before the first target is worked out.
  listening_ = false;
  // Without the flag this first, immediate call would reach targetChanged() with testUrl_ still
  // empty and schedule a test for no address.
  subscriptions_.push_back(container().listen(
      nodeInputsProvider,
      [this](const NodeInputs*, const NodeInputs& in) {
        inputs_ = in;
        if (listening_) targetChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(container().listen(
      services::remoteConfigStateStoreProvider.select(
          [](const state::RemoteConfigState& s) { return s.connectivityCheckUrl; }),
      [this](const std::string*, const std::string& url) {
        testUrl_ = url;
        if (listening_) targetChanged();
      },
      state::ListenOptions::immediately()));
  listening_ = true;
  targetChanged();
}

// The target or the address changed: follow the one delay they name.
void DelayBadgeModel::targetChanged() {
  std::optional<std::string> next;
  if (inputs_.mode != state::Mode::direct) next = delayBadgeTarget(inputs_.mode, inputs_.groups, inputs_.selected);
  target_ = next;
  // The old delay belongs to the previous target and must not be shown for the new one.
  stored_.reset();
  delaySub_ = {};
  if (target_) {
    // Address and name are copied into the selector, fixing it to this target. The immediate call
    // runs rebuild(), which is why only the other branch calls it directly.
    delaySub_ = container().listen(
        state::runtimeAppStateProvider.select([url = testUrl_, name = *target_](const state::AppState& s) {
          const state::DelayRow* row = s.delayMap.find(url);
          const state::DelayRow::Value* value = row ? row->find(name) : nullptr;
          return value ? *value : std::nullopt;
        }),
        [this](const std::optional<std::int64_t>*, const std::optional<std::int64_t>& value) {
          stored_ = value;
          rebuild();
        },
        state::ListenOptions::immediately());
  } else {
    rebuild();
  }
}

void DelayBadgeModel::rebuild() {
  if (target_) {
    const std::string id = delayTestId(testUrl_, *target_);
    // Both ids are set before the frame callback runs, so further rebuilds do not schedule the
    // same test twice. Only the latest id is remembered: going from A to B and back to A tests A
    // again.
    if (id != lastTestId_ && id != testingId_) {
      lastTestId_ = id;
      testingId_ = id;
      afterFrame([this, id, url = testUrl_, name = *target_] { startTest(id, url, name); });
    }
    // Read after scheduling, so a test about to start shows its ring at once.
    const bool testing = testingId_ == id || stored_ == std::int64_t(0);
    look_ = delayBadgeLook(stored_, testing, *target_);
  } else {
    look_ = {};
  }
  emit lookChanged();
}

void DelayBadgeModel::startTest(std::string id, std::string url, std::string name) {
  if (testingId_ != id) {
    testingId_ = id;
    rebuild();
  }
  // Fetched before the wait, since the model and its container() may be gone when the test ends.
  auto actions = container().read(dashboardActionsProvider);
  auto runtime = container().readNotifier(state::runtimeAppStateProvider);
  async::spawnGuarded(
      [this, alive = aliveFlag(), actions, runtime, id, url, name]() -> QCoro::Task<> {
        try {
          const proxies::Delay delay =
              co_await actions->getDelay(QString::fromStdString(url), QString::fromStdString(name));
          // Stored even when the badge has moved on, as the delay belongs to the proxy and not to
          // this badge.
          runtime->setDelay(delay);
        } catch (...) {
          // A failed test stores nothing and says nothing; the badge leaves its testing state.
        }
        // The alive flag comes first because the other operand reads a member. The id check leaves
        // the ring alone when a newer test has taken over.
        if (*alive && testingId_ == id) {
          testingId_.reset();
          rebuild();
        }
      },
      "CurrentNodeDelayBadge.test");
}

}  // namespace qirvo::screens
