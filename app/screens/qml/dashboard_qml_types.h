// The C++ types of the dashboard as QML sees them (`import Qirvo.Screens`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/screens/dashboard/current_node_model.h"
#include "app/screens/dashboard/dashboard_notices_model.h"
#include "app/screens/dashboard/dashboard_page_model.h"
#include "app/screens/dashboard/home_cards_panel_model.h"
#include "app/screens/dashboard/outbound_mode_model.h"
#include "app/screens/dashboard/proxy_mode_switch_model.h"
#include "app/screens/dashboard/start_button_model.h"
#include "app/screens/dashboard/tv_dashboard_focus.h"

namespace qirvo::screens::qml {

// The views' models share this base; QML needs to know it is a plain object.
struct DashboardViewModelForeign {
  // moc picks up the QML_ macros only from a type with a meta-object, so an otherwise empty struct
  // has to be a gadget; without this line the registration would be lost. QML_FOREIGN then applies
  // it to the named class instead of to this struct.
  Q_GADGET
  QML_FOREIGN(qirvo::screens::DashboardViewModel)
  QML_ANONYMOUS
};

// QML files know the model by the string in QML_NAMED_ELEMENT, not by the wrapper's name. The
// wrapper can be renamed freely, while a change to the element name breaks each QML file that uses
// it.
struct DashboardPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::DashboardPageModel)
  QML_NAMED_ELEMENT(DashboardPageModel)
};
struct StartButtonModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::StartButtonModel)
  QML_NAMED_ELEMENT(StartButtonModel)
};
struct ProxyModeSwitchModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::ProxyModeSwitchModel)
  QML_NAMED_ELEMENT(ProxyModeSwitchModel)
};
struct OutboundModeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::OutboundModeModel)
  QML_NAMED_ELEMENT(OutboundModeModel)
};
struct CurrentNodeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::CurrentNodeModel)
  QML_NAMED_ELEMENT(CurrentNodeModel)
};
struct DelayBadgeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::DelayBadgeModel)
  QML_NAMED_ELEMENT(DelayBadgeModel)
};
struct HomeCardsPanelModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::HomeCardsPanelModel)
  QML_NAMED_ELEMENT(HomeCardsPanelModel)
};
struct NetworkConflictBannerModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::NetworkConflictBannerModel)
  QML_NAMED_ELEMENT(NetworkConflictBannerModel)
};
struct LocalPortOnlyNoticeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LocalPortOnlyNoticeModel)
  QML_NAMED_ELEMENT(LocalPortOnlyNoticeModel)
};

// Neither a singleton nor marked uncreatable, so QML has to make an instance before it can use it.
struct ProxyModeLabelsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::ProxyModeLabels)
  QML_NAMED_ELEMENT(ProxyModeLabels)
};

// QML writes this name only as a prefix on other items. The engine then attaches a
// FocusOrderAttached object to the item, and an attempt to create a FocusOrder itself fails with
// the text given here.
struct FocusOrderForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::FocusOrder)
  QML_NAMED_ELEMENT(FocusOrder)
  QML_UNCREATABLE("an attached property")
  QML_ATTACHED(qirvo::screens::FocusOrderAttached)
};
// Unlike FocusOrder, this one is an element that QML creates.
struct OrderedFocusTraversalForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::OrderedFocusTraversal)
  QML_NAMED_ELEMENT(OrderedFocusTraversal)
};

}  // namespace qirvo::screens::qml
