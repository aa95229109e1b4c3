// What the proxies delegates read besides their rows (`import Qirvo.Proxies`):
// a proxy's delay badge and a group's chosen proxy, each following its own
// provider in the container of the item's engine, so a delay result or a new
// choice redraws the one delegate that shows it and no row of the models.
//
//   ProxyDelayBadge { id: badge; proxyName: card.name; testUrl: card.testUrl; dark: ColorScheme.dark }
//   Text { visible: badge.kind === ProxyDelayBadge.Text; text: badge.text }
//   GroupChoice { id: choice; groupName: header.name }    // choice.selectedName
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "app/proxies/delay/delay_label.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::proxies {

// Follows getDelayProvider for (proxyName, testUrl; "" for none) and gives the
// label's content (delay_label.h) for the theme.
class ProxyDelayBadge : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString proxyName READ proxyName WRITE setProxyName NOTIFY inputChanged)
  Q_PROPERTY(QString testUrl READ testUrl WRITE setTestUrl NOTIFY inputChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputChanged)
  Q_PROPERTY(QVariant value READ value NOTIFY changed)  // ms, or undefined for none
  Q_PROPERTY(Kind kind READ kind NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool hasColor READ hasColor NOTIFY changed)  // false: the theme's text colour
  Q_PROPERTY(QColor color READ color NOTIFY changed)
  Q_PROPERTY(bool semibold READ semibold NOTIFY changed)
  Q_PROPERTY(bool scaleDown READ scaleDown NOTIFY changed)
  Q_PROPERTY(QString iconName READ iconName NOTIFY changed)  // the icon font's ligature
  Q_PROPERTY(int size READ size NOTIFY changed)
  Q_PROPERTY(int strokeWidth READ strokeWidth NOTIFY changed)

 public:
  enum Kind { Icon, Progress, Text };
  Q_ENUM(Kind)

  explicit ProxyDelayBadge(QObject* parent = nullptr);
  // For a badge made outside QML.
  ProxyDelayBadge(state::ProviderContainer& container, QObject* parent = nullptr);

  QString proxyName() const { return proxyName_; }
  void setProxyName(const QString& name);
  QString testUrl() const { return testUrl_; }
  void setTestUrl(const QString& url);
  bool dark() const { return dark_; }
  void setDark(bool dark);

  QVariant value() const;
  Kind kind() const { return static_cast<Kind>(content_.kind); }
  QString text() const { return content_.text; }
  bool hasColor() const { return content_.color.has_value(); }
  QColor color() const { return content_.color.value_or(QColor()); }
  bool semibold() const { return content_.semibold; }
  bool scaleDown() const { return content_.scaleDown; }
  QString iconName() const;
  int size() const { return content_.size; }
  int strokeWidth() const { return content_.strokeWidth; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void inputChanged();
  void changed();

 private:
  void rebind();
  void show(std::optional<std::int64_t> value);

  state::ProviderContainer* container_ = nullptr;
  bool complete_ = false;
  QString proxyName_;
  QString testUrl_;
  bool dark_ = false;
  std::optional<std::int64_t> value_;
  DelayLabelContent content_;
  state::ProviderSubscription subscription_;
};

// Follows getSelectedProxyNameProvider (the proxy the group uses) and
// getProxyNameProvider (the user's stored choice) of one group; "" for none.
class GroupChoice : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
  Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
  Q_PROPERTY(QString storedName READ storedName NOTIFY changed)

 public:
  explicit GroupChoice(QObject* parent = nullptr);
  GroupChoice(state::ProviderContainer& container, QObject* parent = nullptr);

  QString groupName() const { return groupName_; }
  void setGroupName(const QString& name);
  QString selectedName() const { return selected_; }
  QString storedName() const { return stored_; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void groupNameChanged();
  void changed();

 private:
  void rebind();

  state::ProviderContainer* container_ = nullptr;
  bool complete_ = false;
  QString groupName_;
  QString selected_;
  QString stored_;
  state::ProviderSubscription selectedSub_;
  state::ProviderSubscription storedSub_;
};

// Texts of the provider rows that the catalogue words.
class ProviderRowText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  // "<count> entries"; "" for none.
  Q_INVOKABLE static QString entries(qint64 count);
};

}  // namespace qirvo::proxies
