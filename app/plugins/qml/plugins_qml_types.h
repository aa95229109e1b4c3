// The C++ types of the plugin pages as QML sees them (`import Qirvo.Plugins`):
// their view models, and those of the rule-group editor that the
// configuration editor shows.
#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "app/config/rules/user_extra_rule_batch_dialog_model.h"
#include "app/config/rules/user_extra_rule_dialog_model.h"
#include "app/config/rules/user_extra_rule_group_editor_model.h"
#include "app/config/rules/user_extra_rules_field_model.h"
#include "app/plugins/view/installed_plugins_list_model.h"
#include "app/plugins/view/marketplace_model.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/plugins/view/tv_plugin_config_page_model.h"
#include "app/plugins/view/tv_plugin_grids.h"
#include "app/plugins/view/tv_plugins_page_model.h"

namespace qirvo::plugins::qml {

struct PluginsViewModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginsViewModel)
  QML_ANONYMOUS
};

struct PluginsActionsViewModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginsActionsViewModel)
  QML_ANONYMOUS
};

struct PluginConfigFormBaseForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginConfigFormBase)
  QML_ANONYMOUS
};

struct PluginsPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginsPageModel)
  QML_NAMED_ELEMENT(PluginsPageModel)
};

struct MarketplaceModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::MarketplaceModel)
  QML_NAMED_ELEMENT(MarketplaceModel)
};

struct MarketplaceButtonsForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::MarketplaceButtons)
  QML_NAMED_ELEMENT(MarketplaceButton)
  QML_UNCREATABLE("an enumeration")
};

struct PluginDetailSheetModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginDetailSheetModel)
  QML_NAMED_ELEMENT(PluginDetailSheetModel)
  QML_UNCREATABLE("made by the marketplace")
};

struct InstalledPluginsListModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::InstalledPluginsListModel)
  QML_NAMED_ELEMENT(InstalledPluginsListModel)
};

struct InstalledSectionModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::InstalledSectionModel)
  QML_NAMED_ELEMENT(InstalledSectionModel)
  QML_UNCREATABLE("made by the installed list")
};

struct PluginConfigEditorModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::PluginConfigEditorModel)
  QML_NAMED_ELEMENT(PluginConfigEditorModel)
  QML_UNCREATABLE("made by showPluginConfigEditor")
};

struct UserExtraRulesFieldModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::config::UserExtraRulesFieldModel)
  QML_NAMED_ELEMENT(UserExtraRulesFieldModel)
  QML_UNCREATABLE("made by the configuration editor")
};

struct UserExtraRuleGroupEditorModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::config::UserExtraRuleGroupEditorModel)
  QML_NAMED_ELEMENT(UserExtraRuleGroupEditorModel)
  QML_UNCREATABLE("made by the rules field")
};

struct UserExtraRuleDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::config::UserExtraRuleDialogModel)
  QML_NAMED_ELEMENT(UserExtraRuleDialogModel)
  QML_UNCREATABLE("made by the group editor")
};

struct UserExtraRuleBatchDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::config::UserExtraRuleBatchDialogModel)
  QML_NAMED_ELEMENT(UserExtraRuleBatchDialogModel)
  QML_UNCREATABLE("made by the group editor")
};

struct TvPluginsPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::TvPluginsPageModel)
  QML_NAMED_ELEMENT(TvPluginsPageModel)
};

struct TvMarketplaceGridModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::TvMarketplaceGridModel)
  QML_NAMED_ELEMENT(TvMarketplaceGridModel)
};

struct TvInstalledPluginsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::TvInstalledPluginsModel)
  QML_NAMED_ELEMENT(TvInstalledPluginsModel)
};

struct TvPluginDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::TvPluginDialogModel)
  QML_NAMED_ELEMENT(TvPluginDialogModel)
  QML_UNCREATABLE("made by the TV grids")
};

struct TvPluginConfigPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::TvPluginConfigPageModel)
  QML_NAMED_ELEMENT(TvPluginConfigPageModel)
  QML_UNCREATABLE("made by openTvPluginConfigPage")
};

struct ConfigFieldDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::plugins::ConfigFieldDialogModel)
  QML_NAMED_ELEMENT(ConfigFieldDialogModel)
  QML_UNCREATABLE("made by the TV configuration page")
};

}  // namespace qirvo::plugins::qml
