// The C++ types of the shared components as QML sees them (`import Qirvo.Ui`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/ui/animation/animated_values.h"
#include "app/ui/animation/curves.h"
#include "app/ui/banners/tun_permission_banner_model.h"
#include "app/ui/cards/common_card.h"
#include "app/ui/cards/emoji_text.h"
#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/dialogs/options_dialog.h"
#include "app/ui/dialogs/text_input_dialog.h"
#include "app/ui/rows/list_item.h"
#include "app/ui/plugins_body/installed_plugins_body.h"
#include "app/ui/focus/quick_focus_tree.h"
#include "app/ui/focus/tv_navigation.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/format/color_variants.h"
#include "app/ui/format/icons.h"
#include "app/ui/lists/fixed_extent_view.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/navigator_key.h"
#include "app/ui/navigation/popup_box.h"
#include "app/ui/navigation/route.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/scaffold/common_scaffold_state.h"
#include "app/ui/scaffold/shell_frame.h"
#include "app/ui/shell/home_shell_model.h"
#include "app/ui/shell/view_size_updater.h"
#include "app/ui/sheets/adaptive_sheet.h"
#include "app/ui/sheets/sheet_container.h"

namespace qirvo::ui::qml {

struct TunPermissionBannerModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TunPermissionBannerModel)
  QML_NAMED_ELEMENT(TunPermissionBannerModel)
};

struct NavigatorForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::Navigator)
  QML_NAMED_ELEMENT(Navigator)
};

// QML can receive a key and hand it on, but a key made there would not be the one that
// navigatorKeyProvider shares with the handle and the presenter.
struct NavigatorKeyForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::NavigatorKey)
  QML_NAMED_ELEMENT(NavigatorKey)
  QML_UNCREATABLE("keys come from the provider container")
};

// Registered although QML cannot make one, so that QML can declare properties of this type and
// read a route it is given.
struct RouteForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::Route)
  QML_NAMED_ELEMENT(Route)
  QML_UNCREATABLE("routes are pushed from C++")
};

// The QML name is singular while the C++ class is plural; the same pattern holds for the other
// enumeration holders below.
struct RouteKindForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::RouteKinds)
  QML_NAMED_ELEMENT(RouteKind)
  QML_UNCREATABLE("an enumeration")
};

struct PopupBoxRouteForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::PopupBoxRoute)
  QML_NAMED_ELEMENT(PopupBoxRoute)
  QML_UNCREATABLE("routes are pushed from C++")
};

// Has its own registration beside Route, so QML can name this kind of route specifically.
struct WebLoginRouteForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::WebLoginRoute)
  QML_NAMED_ELEMENT(WebLoginRoute)
  QML_UNCREATABLE("routes are pushed from C++")
};

// QML writes Nav.something on an item; the properties behind that live on NavAttached, not on Nav
// itself, so a new one belongs there.
struct NavForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::Nav)
  QML_NAMED_ELEMENT(Nav)
  QML_UNCREATABLE("an attached property")
  QML_ATTACHED(qirvo::ui::NavAttached)
};

// The QML name differs from the class: PopupBoxModel in QML is PopupBoxController in C++, which
// matters when searching for its uses.
struct PopupBoxModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::PopupBoxController)
  QML_NAMED_ELEMENT(PopupBoxModel)
};

struct DialogActionRoleForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::DialogActionRoles)
  QML_NAMED_ELEMENT(DialogActionRole)
  QML_UNCREATABLE("an enumeration")
};

struct DialogButtonKindForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::DialogButtonKinds)
  QML_NAMED_ELEMENT(DialogButtonKind)
  QML_UNCREATABLE("an enumeration")
};

// The instance must come from C++ and be passed to the view; QML can only bind to it.
struct AppDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::AppDialogModel)
  QML_NAMED_ELEMENT(AppDialogModel)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct OptionsDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::OptionsDialogModel)
  QML_NAMED_ELEMENT(OptionsDialogModel)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct TextInputDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TextInputDialogModel)
  QML_NAMED_ELEMENT(TextInputDialogModel)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct WebFieldInputDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::WebFieldInputDialogModel)
  QML_NAMED_ELEMENT(WebFieldInputDialogModel)
  QML_UNCREATABLE("dialog models are built in C++")
};

struct RowKindForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::RowKinds)
  QML_NAMED_ELEMENT(RowKind)
  QML_UNCREATABLE("an enumeration")
};

// Rows reach QML as finished objects, so a delegate reads this type and does not instantiate it.
struct ListItemModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ListItemModel)
  QML_NAMED_ELEMENT(ListItemModel)
  QML_UNCREATABLE("rows are built in C++")
};

// Unlike ListItemModel above, this one carries no uncreatable mark, so a QML file may declare it
// directly.
struct TextRowsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TextRowsModel)
  QML_NAMED_ELEMENT(TextRowsModel)
};

struct FixedExtentViewForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::FixedExtentView)
  QML_NAMED_ELEMENT(FixedExtentView)
};

// Pairs with FixedExtentView: QML may create the view, but the layout object has to come from C++.
struct FixedExtentLayoutForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::FixedExtentLayout)
  QML_NAMED_ELEMENT(FixedExtentLayout)
  QML_UNCREATABLE("layouts are made in C++")
};

// QML uses this by its type name and never instantiates it, so state kept in it is shared by every
// component of the engine.
struct CurvesForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::Curves)
  QML_NAMED_ELEMENT(Curves)
  QML_SINGLETON
};

struct ColorVariantsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ColorVariants)
  QML_NAMED_ELEMENT(ColorVariants)
  QML_SINGLETON
};

struct ColorSchemeForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ColorScheme)
  QML_NAMED_ELEMENT(ColorScheme)
  QML_SINGLETON
};

struct IconsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::Icons)
  QML_NAMED_ELEMENT(Icons)
  QML_SINGLETON
};

// Anonymous: QML gets no name for it and cannot create it, yet the engine knows the type, so the
// properties of classes derived from it can be resolved.
struct AnimatedValueForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::AnimatedValue)
  QML_ANONYMOUS
};

struct ToastEntranceForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ToastEntrance)
  QML_NAMED_ELEMENT(ToastEntrance)
};

struct RepeatBadgeBounceForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::RepeatBadgeBounce)
  QML_NAMED_ELEMENT(RepeatBadgeBounce)
};

struct ExpandArrowTurnForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ExpandArrowTurn)
  QML_NAMED_ELEMENT(ExpandArrowTurn)
};

struct CardEntranceForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::CardEntrance)
  QML_NAMED_ELEMENT(CardEntrance)
};

struct StartupStepProgressForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::StartupStepProgress)
  QML_NAMED_ELEMENT(StartupStepProgress)
};

struct HomeShellModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::HomeShellModel)
  QML_NAMED_ELEMENT(HomeShellModel)
};

// The QML name ends in Model while the class ends in State; CommonScaffoldState below keeps its
// C++ name.
struct AppMessageOverlayModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::AppMessageOverlayState)
  QML_NAMED_ELEMENT(AppMessageOverlayModel)
};

struct CommonScaffoldStateForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::CommonScaffoldState)
  QML_NAMED_ELEMENT(CommonScaffoldState)
};

struct ShellFrameForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ShellFrame)
  QML_NAMED_ELEMENT(ShellFrame)
};

struct ViewSizeReporterForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ViewSizeReporter)
  QML_NAMED_ELEMENT(ViewSizeReporter)
};

struct SheetDragCloseForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::SheetDragClose)
  QML_NAMED_ELEMENT(SheetDragClose)
};

// Works like Nav: the properties set on an item belong to SheetContainerAttached, and the type
// itself is just the prefix.
struct SheetContainerForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::SheetContainer)
  QML_NAMED_ELEMENT(SheetContainer)
  QML_UNCREATABLE("an attached property")
  QML_ATTACHED(qirvo::ui::SheetContainerAttached)
};

struct CommonCardTypeForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::CommonCardTypes)
  QML_NAMED_ELEMENT(CommonCardType)
  QML_UNCREATABLE("an enumeration")
};

struct ChipTypeForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ChipTypes)
  QML_NAMED_ELEMENT(ChipType)
  QML_UNCREATABLE("an enumeration")
};

struct CardLooksForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::CardLooks)
  QML_NAMED_ELEMENT(CardLooks)
};

// The create() on this struct takes precedence over a default constructor of EmojiRuns, which Qt
// would otherwise prefer to a factory in the class. The public label is needed because Q_GADGET
// leaves the members after it private, where the registration could not find create().
struct EmojiRunsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::EmojiRuns)
  QML_NAMED_ELEMENT(EmojiRuns)
  QML_SINGLETON
 public:
  // Through the factory, so the engine gets the emoji image provider.
  static qirvo::ui::EmojiRuns* create(QQmlEngine* qml, QJSEngine* js) { return qirvo::ui::EmojiRuns::create(qml, js); }
};

// The attached object is a TvFocusAttached, made for each item that uses the prefix; shared
// traversal goes through the TvFocusTraversal singleton instead.
struct TvFocusForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TvFocus)
  QML_NAMED_ELEMENT(TvFocus)
  QML_UNCREATABLE("an attached property")
  QML_ATTACHED(qirvo::ui::TvFocusAttached)
};

struct TvFocusTraversalForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TvFocusTraversal)
  QML_NAMED_ELEMENT(TvFocusTraversal)
  QML_SINGLETON
};

struct ShellKeyNavigationForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ShellKeyNavigation)
  QML_NAMED_ELEMENT(ShellKeyNavigation)
};

struct TvAutoFocusForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::TvAutoFocus)
  QML_NAMED_ELEMENT(TvAutoFocus)
};

struct ViewEnvironmentForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::ViewEnvironment)
  QML_NAMED_ELEMENT(ViewEnvironment)
};

struct InstalledPluginsBodyModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::InstalledPluginsBodyModel)
  QML_NAMED_ELEMENT(InstalledPluginsBodyModel)
};

// Registered separately from InstalledPluginsBodyModel, so QML can name the view values without
// holding a model.
struct InstalledPluginsViewsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::InstalledPluginsViews)
  QML_NAMED_ELEMENT(InstalledPluginsViews)
  QML_UNCREATABLE("an enumeration")
};

struct PaneFocusRestorerForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::ui::PaneFocusRestorer)
  QML_NAMED_ELEMENT(PaneFocusRestorer)
};

}  // namespace qirvo::ui::qml
