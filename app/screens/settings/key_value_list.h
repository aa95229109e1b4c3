// The list editors of the advanced pages: the hosts (pairs of a host name and
// its addresses) and the bypass domains (single texts), one editor in two
// variants with one entry dialog. Every add, edit, delete and move is a new
// copy of the shown data, written at once.
//
//   KeyValueListModel { variant: "hosts" }    // or "bypass"
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>

#include <memory>
#include <optional>
#include <string>

#include "app/screens/models/screen_states.h"
#include "app/screens/settings/settings_rules.h"
#include "app/state/provider/list_model_adapter.h"
#include "app/state/provider/provider.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::screens {

// One row of an editor: a host and its value, or a bypass text (value empty).
struct KeyValueEntry {
  std::string key;
  std::string value;
  QIRVO_RECORD(KeyValueEntry, key, value)
};

// The entry dialog: an optional key field, then the value field; fields are
// checked as the user types (from the first edit on) and all at Confirm, which
// closes with the texts exactly as typed: [key, value] with a key field, the
// value alone without.
class KeyValueDialogModel : public qirvo::ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(bool hasKey READ hasKey CONSTANT)
  Q_PROPERTY(QString keyLabel READ keyLabel CONSTANT)
  Q_PROPERTY(QString valueLabel READ valueLabel CONSTANT)
  Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY textsChanged)
  Q_PROPERTY(QString valueText READ valueText WRITE setValueText NOTIFY textsChanged)
  Q_PROPERTY(QString keyError READ keyError NOTIFY errorsChanged)
  Q_PROPERTY(QString valueError READ valueError NOTIFY errorsChanged)
  Q_PROPERTY(int formKey READ formKey CONSTANT)

 public:
  KeyValueDialogModel(QString title, std::optional<Field> key, Field value, QObject* parent = nullptr);

  bool hasKey() const { return key_.has_value(); }
  QString keyLabel() const { return key_ ? QString::fromStdString(key_->label) : QString(); }
  QString valueLabel() const { return QString::fromStdString(value_.label); }
  QString keyText() const { return keyText_; }
  QString valueText() const { return valueText_; }
  void setKeyText(const QString& text);
  void setValueText(const QString& text);
  QString keyError() const { return keyError_; }
  QString valueError() const { return valueError_; }
  int formKey() const { return formKey_; }

  Q_INVOKABLE void confirm();
  static std::optional<QString> check(const Field& field, const QString& text);

 signals:
  void textsChanged();
  void errorsChanged();

 private:
  void refreshErrors();
  std::optional<Field> key_;
  Field value_;
  QString keyText_;
  QString valueText_;
  bool keyTouched_ = false;
  bool valueTouched_ = false;
  QString keyError_;
  QString valueError_;
  int formKey_;
};

ui::DialogContent keyValueDialogContent(KeyValueDialogModel& model);

class KeyValueListModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString variant READ variant WRITE setVariant NOTIFY variantChanged)
  Q_PROPERTY(bool pairs READ pairs NOTIFY variantChanged)
  Q_PROPERTY(QAbstractItemModel* entries READ entries CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

 public:
  enum class Variant { hosts, bypass };
  explicit KeyValueListModel(QObject* parent = nullptr);
  ~KeyValueListModel() override;

  void classBegin() override {}
  void componentComplete() override;
  void attach(state::ProviderContainer& container, ui::ViewContextPtr context);

  QString variant() const { return variant_ == Variant::hosts ? QStringLiteral("hosts") : QStringLiteral("bypass"); }
  void setVariant(const QString& variant);
  bool pairs() const { return variant_ == Variant::hosts; }
  QAbstractItemModel* entries() { return &entries_; }
  bool empty() const { return entries_.count() == 0; }
  const records::List<KeyValueEntry>& shown() const { return entries_.list(); }

  Q_INVOKABLE void add();
  Q_INVOKABLE void edit(int row);
  Q_INVOKABLE void remove(int row);
  // The row at `from` dropped into gap `gap` (0 .. count).
  Q_INVOKABLE void move(int from, int gap);
  QCoro::Task<void> addAsync();
  QCoro::Task<void> editAsync(int row);

 signals:
  void variantChanged();
  void emptyChanged();

 private:
  void show(const records::List<KeyValueEntry>& entries);
  // The dialog for a new entry (none) or for the shown one; its result, if any.
  QCoro::Task<std::optional<KeyValueEntry>> ask(std::optional<KeyValueEntry> editing);
  void writeHosts(const HostEntries& hosts);
  void writeTexts(const records::List<std::string>& texts);

  Variant variant_ = Variant::hosts;
  state::ProviderContainer* container_ = nullptr;
  ui::ViewContextPtr context_;
  state::ListModelAdapter<KeyValueEntry, std::string> entries_;
  std::optional<state::ProviderSubscription> subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::screens
