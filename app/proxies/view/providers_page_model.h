// The providers view: the proxy and rule providers of the core as two keyed
// lists, the texts of a row (its age and count, its quota) and the actions.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "app/proxies/models/proxies_list_models.h"

namespace qirvo::proxies {

class ExternalProviderActions;

// The row's quota: shown only with a total; used / total and the expiry.
struct ProviderQuota {
  bool shown = false;
  double progress = 0;
  QString text;
};
ProviderQuota providerQuota(const std::optional<SubscriptionInfo>& info);
// "<age>" and, with entries, "  ·  <n> entries"; "" when updateAt is at or before the epoch.
QString providerAgeLine(const QDateTime& updateAt, std::int64_t count, const QDateTime& now);

class ProvidersPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QAbstractItemModel* proxyProviders READ proxyProviders NOTIFY modelsChanged)
  Q_PROPERTY(QAbstractItemModel* ruleProviders READ ruleProviders NOTIFY modelsChanged)

 public:
  explicit ProvidersPageModel(QObject* parent = nullptr);
  ProvidersPageModel(state::ProviderContainer& container, QObject* parent = nullptr);
  ~ProvidersPageModel() override;

  void classBegin() override {}
  void componentComplete() override;

  QAbstractItemModel* proxyProviders() const { return proxy_.get(); }
  QAbstractItemModel* ruleProviders() const { return rule_.get(); }

  Q_INVOKABLE QString ageLine(const QDateTime& updateAt, qint64 count) const;
  Q_INVOKABLE QVariantMap quota(const QVariant& subscriptionInfo) const;
  Q_INVOKABLE void sync(const QString& name);
  Q_INVOKABLE void upload(const QString& name);
  Q_INVOKABLE void syncAll();

 signals:
  void modelsChanged();

 private:
  void start();
  std::optional<ExternalProvider> provider(const QString& name) const;

  state::ProviderContainer* container_ = nullptr;
  std::unique_ptr<ExternalProviderListModel> proxy_;
  std::unique_ptr<ExternalProviderListModel> rule_;
  std::shared_ptr<ExternalProviderActions> actions_;
};

}  // namespace qirvo::proxies
