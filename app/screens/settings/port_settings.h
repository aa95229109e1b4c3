// The ports editor: the content of the dialog behind the advanced page's Port
// row. Five fields read once from the patch when the dialog opens, the mixed
// port always shown and the other four behind the expand button; each field
// is checked against the four others (shown or hidden); Submit writes all
// five, Reset puts the defaults back after a confirmation.
//
//   co_await openPortSettings(container, context);
#pragma once

#include <QCoroTask>
#include <QStringList>

#include <array>
#include <memory>

#include "app/state/provider/provider.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::screens {

class PortSettingsPageModel : public qirvo::ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QStringList labels READ labels CONSTANT)
  Q_PROPERTY(QStringList texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(QStringList errors READ errors NOTIFY errorsChanged)  // "" where none shows
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  Q_PROPERTY(int formKey READ formKey CONSTANT)
  Q_PROPERTY(bool tv READ tv CONSTANT)

 public:
  enum Field { mixed, port, socks, redir, tproxy };
  static constexpr int kFields = 5;

  PortSettingsPageModel(state::ProviderContainer& container, bool tv, QObject* parent = nullptr);
  ~PortSettingsPageModel() override;

  QStringList labels() const;
  QStringList texts() const;
  QStringList errors() const;
  bool expanded() const { return expanded_; }
  int formKey() const { return formKey_; }
  bool tv() const { return tv_; }

  // The user typed into a field: its error follows its text from now on.
  Q_INVOKABLE void setText(int field, const QString& text);
  Q_INVOKABLE void toggleMore();
  // Submit and Enter in any field.
  Q_INVOKABLE void submit();
  // The Reset button: a confirmation first.
  Q_INVOKABLE void reset();
  QCoro::Task<void> resetAsync();

  // The field's check against the four others.
  std::optional<QString> validate(int field) const;

 signals:
  void textsChanged();
  void errorsChanged();
  void expandedChanged();

 private:
  bool shown(int field) const { return field == mixed || expanded_; }
  void refreshErrors();

  std::weak_ptr<const state::ContainerLifetime> lifetime_;
  std::array<QString, kFields> texts_;
  std::array<bool, kFields> touched_{};
  std::array<QString, kFields> errors_;
  bool expanded_ = false;
  int formKey_;
  bool tv_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

ui::DialogContent portSettingsDialogContent(PortSettingsPageModel& model);
QCoro::Task<void> openPortSettings(state::ProviderContainer& container, ui::ViewContextPtr context);

}  // namespace qirvo::screens
