// The language page: Default and the catalogue locales, the stored one checked.
// It opens from the settings menu as a page titled "Language" over the current
// one (a full page in the mobile view); a choice stores it and closes the page.
//
//   openLanguagePage(Nav.navigator);
//   LanguagePageModel { id: language }   // attaches to the engine's container
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::l10n {
class LanguageSetting;
}
namespace qirvo::ui {
class Navigator;
class Route;
}  // namespace qirvo::ui

namespace qirvo::screens {

inline constexpr const char* kLanguagePageUrl = "qrc:/Qirvo/Screens/LanguagePage.qml";

// The page in its titled frame, the way the settings menu opens it; none
// without a navigator. The first form reads the mobile view from the
// navigator's engine (desktop when it has none).
ui::Route* openLanguagePage(ui::Navigator* navigator);
ui::Route* openLanguagePage(ui::Navigator* navigator, bool mobile);

// The view's model: the rows of `l10n::LanguageSetting`, fed from the stored
// locale and writing through the config store. Closing pops the route the
// page is shown in.
class LanguagePageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)

 public:
  explicit LanguagePageModel(QObject* parent = nullptr);
  ~LanguagePageModel() override;

  void classBegin() override {}
  void componentComplete() override;
  // A test hands the container itself.
  void attach(state::ProviderContainer& container);

  QObject* rows() const;
  l10n::LanguageSetting& setting() const { return *setting_; }
  QString title() const;

  Q_INVOKABLE void select(int row);

 signals:
  void titleChanged();
  // After a choice, for a view without a route to close (tests).
  void closed();

 private:
  void store(const std::optional<QString>& locale);
  void close();

  std::unique_ptr<l10n::LanguageSetting> setting_;
  state::ProviderContainer* container_ = nullptr;
  state::ProviderSubscription localeSub_;
};

}  // namespace qirvo::screens
