// List rows. A row is a description (title, subtitle, leading icon, trailing
// text) plus its delegate, which says which control it shows and what its one
// action does: the tap, the switch's flip and the activation keys all reach
// activate() or flip(). Pages build rows with their own function values; the
// list model hands them to the views by kind and runs their actions.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <variant>
#include <vector>

#include "app/state/provider/list_model_adapter.h"
#include "app/ui/dialogs/options_dialog.h"
#include "app/ui/dialogs/text_input_dialog.h"

namespace qirvo::ui {

class Navigator;
class Route;

class RowKinds : public QObject {
  Q_OBJECT
 public:
  enum Kind { Plain, Switch, Radio, Open, Input, Options };
  Q_ENUM(Kind)
};
using RowKind = RowKinds::Kind;

struct PlainDelegate {};
struct SwitchDelegate {
  bool value = false;
  std::function<void(bool)> onChanged{};
};
// Which radio is on comes from the enclosing group, not from the row.
struct RadioDelegate {
  QVariant value{};
  std::function<void()> onTap{};
};
// A button in the bar of a row's framed page (an icon with its tooltip).
struct PageBarAction {
  QString icon{};  // the icon font's glyph
  QString tooltip{};
  QString name{};  // the button's objectName
  std::function<void()> onPressed{};
};
struct OpenDelegate {
  QUrl page{};
  QVariantMap properties{};
  QString title{};
  bool blur = false;
  bool framed = false;  // in a titled frame
  std::vector<PageBarAction> actions{};  // in the frame's bar; framed pages only
};

// One bar action as the frame's view reads it; the page's route owns it.
class PageBarActionObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
 public:
  explicit PageBarActionObject(PageBarAction action, QObject* parent = nullptr)
      : QObject(parent), action_(std::move(action)) {}
  QString icon() const { return action_.icon; }
  QString tooltip() const { return action_.tooltip; }
  QString name() const { return action_.name; }
  Q_INVOKABLE void trigger() const {
    if (action_.onPressed) action_.onPressed();
  }

 private:
  PageBarAction action_;
};
// An options row of any option type: its open, with the type erased.
struct AnyOptionsDelegate {
  std::function<QCoro::Task<void>(ViewContext&, bool tv)> open{};
  template <typename T>
  static AnyOptionsDelegate of(OptionsDelegate<T> d) {
    return {[d = std::move(d)](ViewContext& c, bool tv) { return d.open(c, tv); }};
  }
};
using ListItemDelegate =
    std::variant<PlainDelegate, SwitchDelegate, RadioDelegate, OpenDelegate, InputDelegate, AnyOptionsDelegate>;

struct ListItem {
  QString key{};
  QString leadingIcon{};
  QString title{};
  QString subtitle{};
  QString trailing{};
  ListItemDelegate delegate = PlainDelegate{};
  std::function<void()> onTap{};  // plain rows only
  // An icon button at the end (in place of the trailing text), shown
  // disabled while it has no action.
  QString trailingIcon{};
  QString trailingTooltip{};
  std::function<void()> onTrailing{};
  int subtitleMaxLines = 0;  // 0: as many as it needs; else cut with an ellipsis
  Insets padding{16, 0, 16, 0};
  std::optional<double> horizontalTitleGap{};
  double minVerticalPadding = 12;
};

RowKind rowKind(const ListItem& item);
// Whether the row reacts to a tap (and so shows the hand cursor).
bool hasAction(const ListItem& item);

// What a row's action reaches, read once when the rows are built.
struct RowEnvironment {
  ViewContextPtr context;          // the dialogs' context
  QPointer<Navigator> navigator;   // where pages open
  bool tv = false;
  bool mobile = false;
};

// The row's one action: a plain row's onTap, a switch's negation, a radio's
// onTap, or the open, input and option handlers. Nothing for a plain row
// without onTap.
void activate(const ListItem& item, const RowEnvironment& env);
// The switch itself flipped to value.
void flip(const ListItem& item, bool value);
// Opens the row's page: as a page over the current one on every screen (a
// side sheet never, whatever blur says), framed with its title and bar
// actions when asked (on TV in a TvPage).
Route* openRowPage(const OpenDelegate& open, const RowEnvironment& env);
inline constexpr const char* kFramedPageUrl = "qrc:/Qirvo/Ui/qml/FramedPage.qml";
inline constexpr const char* kTvPageUrl = "qrc:/Qirvo/Ui/qml/TvPage.qml";

// A settings list: the rows with a bottom inset of 16, every row without a
// key keyed "list_item_" + its index + "_" + its kind's name (so a row keeps
// its view while rows of other kinds come and go around it).
struct KeyedSettingsList {
  std::vector<ListItem> rows;
  double bottomInset = 16;
};
KeyedSettingsList buildKeyedSettingsList(std::vector<ListItem> rows);

// The rows of a list, by kind, for a DelegateChooser. New rows are paired
// with the shown ones by key and kind, and only what differs is signalled (a
// row's changed texts or switch, rows that come, go or move), never a reset:
// a flipped switch keeps the other rows' delegates, the scroll position and
// the focus. A row whose kind changes under the same key is a new row, as the
// chooser picks a delegate only when it makes one. The base is named
// qualified: the QML type tools find it by that name.
class ListItemModel : public qirvo::state::KeyedListModel {
  Q_OBJECT
  // The current value of the radio group the rows form: the radio row whose
  // value equals it is on.
  Q_PROPERTY(QVariant groupValue READ groupValue WRITE setGroupValue NOTIFY groupValueChanged)
  // The rows' environment is a TV one: each row draws the focus highlight.
  Q_PROPERTY(bool tv READ tv NOTIFY tvChanged)

 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    KindRole,
    TitleRole,
    SubtitleRole,
    LeadingRole,
    TrailingRole,
    CheckedRole,
    HasActionRole,
    StartPaddingRole,
    EndPaddingRole,
    MinVerticalPaddingRole,
    TitleGapRole,  // -1: the view's default gap
    RadioValueRole,
    TrailingIconRole,
    TrailingTooltipRole,
    TrailingEnabledRole,
    SubtitleLinesRole,
  };

  explicit ListItemModel(QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role) const override;

  // The page's rows for the environment of this build.
  void setRows(std::vector<ListItem> rows, RowEnvironment env);
  const std::vector<ListItem>& rows() const { return rows_; }

  QVariant groupValue() const { return groupValue_; }
  void setGroupValue(const QVariant& value);
  bool tv() const { return env_.tv; }

  Q_INVOKABLE void activate(int row);
  Q_INVOKABLE void flip(int row, bool value);
  // The row's trailing icon button was pressed.
  Q_INVOKABLE void pressTrailing(int row);

 signals:
  void groupValueChanged();
  void tvChanged();

 protected:
  int storageSize() const override { return static_cast<int>(rows_.size()); }
  void storageRemove(int first, int count) override;
  void storageMove(int from, int to) override;
  void storagePermute(const std::vector<int>& to) override;
  void storageInsert(int first, int count) override;
  void storageFinish() override;
  QVariant rowData(int row, int role) const override;

 private:
  std::vector<ListItem> rows_;
  std::vector<ListItem>* incoming_ = nullptr;  // the rows being shown, while they are
  RowEnvironment env_;
  QVariant groupValue_;
};

// Rows that only show texts (a status list): one plain row without an action
// per title, for views that have texts rather than a page's rows. The base is
// named qualified: the QML type tools find it by that name.
class TextRowsModel : public qirvo::ui::ListItemModel {
  Q_OBJECT
  Q_PROPERTY(QStringList titles READ titles WRITE setTitles NOTIFY titlesChanged)

 public:
  explicit TextRowsModel(QObject* parent = nullptr) : ListItemModel(parent) {}
  QStringList titles() const { return titles_; }
  void setTitles(const QStringList& titles);

 signals:
  void titlesChanged();

 private:
  QStringList titles_;
};

}  // namespace qirvo::ui
