/*
 * Turns the stored provider records into list models and row texts for a providers view, and
 * passes sync and upload requests on to one shared actions object. The container comes through the
 * constructor or, for an object made in QML, from the enclosing scope in componentComplete;
 * start() then builds both lists and the actions. A request looks its record up by name at that
 * moment, and one that finds no container, record or actions does nothing. Work is spawned
 * detached and uses nothing of this model.
 */
#include "app/proxies/view/providers_page_model.h"

#include "app/l10n/message_lookup.h"
#include "app/proxies/view/external_provider_actions.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/provider/record_gadget.h"
#include "app/ui/models/traffic_show.h"

namespace qirvo::proxies {

namespace {
QString sizeText(std::int64_t bytes) {
  return QString::fromStdString(ui::TrafficShow::fromBytes(static_cast<double>(bytes)).label());
}
}  // namespace

ProviderQuota providerQuota(const std::optional<SubscriptionInfo>& info) {
  // A zero total ends here with shown false, which also keeps the division below from a zero
  // divisor.
  if (!info || info->total.value == 0) return {};
  // Used is upload plus download: 1 GiB up and 2 GiB down of a 12 GiB total give a progress of
  // 0.25.
  const std::int64_t used = info->upload.value + info->download.value;
  // The first ten characters of an ISO date-time are the date, such as 2030-01-31, taken in local
  // time. An expire of 0 means no end date.
  const QString expiry =
      info->expire.value != 0
          ? QDateTime::fromSecsSinceEpoch(info->expire.value).toLocalTime().toString(Qt::ISODate).left(10)
          : l10n::lookupMessage(QStringLiteral("Long term effective"), QStringLiteral("infiniteTime"));
  return {.shown = true,
          .progress = static_cast<double>(used) / static_cast<double>(info->total.value),
          .text = sizeText(used) + QStringLiteral(" / ") + sizeText(info->total.value) + QStringLiteral(" · ") + expiry};
}

QString providerAgeLine(const QDateTime& updateAt, std::int64_t count, const QDateTime& now) {
  if (!updateAt.isValid() || updateAt.toMSecsSinceEpoch() <= 0) return {};
  QString line = formatUpdatedAgo(updateAt, now);
  if (count != 0)
    line += QStringLiteral("  ·  ") + QString::number(count) +
            l10n::lookupMessage(QStringLiteral(" entries"), QStringLiteral("entries"));
  return line;
}

ProvidersPageModel::ProvidersPageModel(QObject* parent) : QObject(parent) {}

ProvidersPageModel::ProvidersPageModel(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(&container) {
  start();
}

ProvidersPageModel::~ProvidersPageModel() = default;

void ProvidersPageModel::componentComplete() {
  // A container given to the constructor has already been started with; starting again would
  // replace the list models the view holds.
  if (container_) return;
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  container_ = &scope->container();
  start();
}

void ProvidersPageModel::start() {
  proxy_ = makeExternalProviderListModel(*container_, "Proxy");
  rule_ = makeExternalProviderListModel(*container_, "Rule");
  // Shared, so that a running task keeps the actions alive after this model is destroyed.
  actions_ = std::make_shared<ExternalProviderActions>(*container_);
  emit modelsChanged();
}

QString ProvidersPageModel::ageLine(const QDateTime& updateAt, qint64 count) const {
  return providerAgeLine(updateAt, count, QDateTime::currentDateTimeUtc());
}

QVariantMap ProvidersPageModel::quota(const QVariant& subscriptionInfo) const {
  std::optional<SubscriptionInfo> info;
  // A row's role gives the record itself; a map is what a script passes.
  if (subscriptionInfo.metaType() == QMetaType::fromType<state::RecordGadget<SubscriptionInfo>>())
    info = subscriptionInfo.value<state::RecordGadget<SubscriptionInfo>>().record();
  // A key absent from the map reads as 0, so a map without a total ends as a quota that is not
  // shown.
  const QVariantMap m = info ? QVariantMap() : subscriptionInfo.toMap();
  if (!m.isEmpty()) {
    SubscriptionInfo s;
    s.upload = m.value(QStringLiteral("upload")).toLongLong();
    s.download = m.value(QStringLiteral("download")).toLongLong();
    s.total = m.value(QStringLiteral("total")).toLongLong();
    s.expire = m.value(QStringLiteral("expire")).toLongLong();
    info = s;
  }
  const ProviderQuota q = providerQuota(info);
  return {{QStringLiteral("shown"), q.shown}, {QStringLiteral("progress"), q.progress}, {QStringLiteral("text"), q.text}};
}

std::optional<ExternalProvider> ProvidersPageModel::provider(const QString& name) const {
  if (!container_) return std::nullopt;
  for (const ExternalProvider& p : container_->read(state::runtimeAppStateProvider).providers)
    if (p.name == name.toStdString()) return p;
  return std::nullopt;
}

void ProvidersPageModel::sync(const QString& name) {
  const auto p = provider(name);
  if (!p) return;
  // The captures carry the shared actions and a copy of the record, so a later change of the
  // provider list does not touch the running task.
  async::spawnGuarded([actions = actions_, p = *p]() -> QCoro::Task<> { auto run = actions->sync(p);
    co_await std::move(run);
  }, "provider sync");
}

void ProvidersPageModel::upload(const QString& name) {
  const auto p = provider(name);
  if (!p) return;
  async::spawnGuarded([actions = actions_, p = *p]() -> QCoro::Task<> { auto run = actions->upload(p);
    co_await std::move(run);
  },
                      "provider upload");
}

void ProvidersPageModel::syncAll() {
  // Null until start() has run.
  if (!actions_) return;
  async::spawnGuarded([actions = actions_]() -> QCoro::Task<> { auto run = actions->syncAll();
    co_await std::move(run);
  }, "providers sync");
}

}  // namespace qirvo::proxies
