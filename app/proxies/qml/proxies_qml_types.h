// The C++ types of the proxies pages that live below the module, as QML sees
// them (`import Qirvo.Proxies`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/proxies/view/proxies_list_controller.h"
#include "app/proxies/view/proxies_page_model.h"
#include "app/proxies/view/providers_page_model.h"

namespace qirvo::proxies::qml {

struct ProxiesListControllerForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::proxies::ProxiesListController)
  QML_NAMED_ELEMENT(ProxiesListController)
};

struct ProxiesPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::proxies::ProxiesPageModel)
  QML_NAMED_ELEMENT(ProxiesPageModel)
};

struct TvProxiesModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::proxies::TvProxiesModel)
  QML_NAMED_ELEMENT(TvProxiesModel)
};

struct ProvidersOpenerForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::proxies::ProvidersOpener)
  QML_NAMED_ELEMENT(ProvidersOpener)
};

struct ProvidersPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::proxies::ProvidersPageModel)
  QML_NAMED_ELEMENT(ProvidersPageModel)
};

}  // namespace qirvo::proxies::qml
