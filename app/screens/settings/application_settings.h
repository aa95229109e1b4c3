// The application settings page: the switches and the log level written into
// the app settings, the diagnostic id, the repair of the secure storage, the
// version with its update check and, while the remote configuration enables
// it, the manual check for resource updates.
//
//   ApplicationSettingsModel { id: rows }   // ListView { model: rows; delegate: ListItemDelegates { rows: rows } }
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/screens/settings/settings_rows_model.h"

namespace qirvo::services {
class ResourceUpdateRowModel;
}
namespace qirvo::ui {
class DiagnosticIdRowModel;
}

namespace qirvo::screens {

// The repair row's fixed texts, the same in every language.
inline constexpr const char* kRepairTitle = "修复安全存储";
inline constexpr const char* kRepairSubtitle = "归档当前加密存储并重建钥匙串私钥，修复后需要重新登录";
inline constexpr const char* kRepairMessage =
    "该操作会归档当前安全存储文件并删除对应钥匙串私钥。本地登录态和安全缓存会失效，之后需要重新登录。是否继续？";
inline constexpr const char* kRepairDone = "安全存储已重置，请重新启动应用";

// The repair's job: the secure storage's repair (tests replace it).
using SecureStorageRepair = std::function<QCoro::Task<bool>()>;
extern const state::Provider<SecureStorageRepair> secureStorageRepairProvider;

// The repair: a destructive confirmation, then the guarded job with the
// loading flag; nothing after the page (context) has left the tree.
QCoro::Task<void> repairSecureStorage(state::ProviderContainer& container, ui::ViewContextPtr context);

// Whether the remote configuration offers the manual resource check.
bool showsResourceUpdateRow(bool enabled, const std::string& manifestUrl);

class ApplicationSettingsModel : public qirvo::screens::SettingsRowsModel {
  Q_OBJECT
 public:
  explicit ApplicationSettingsModel(QObject* parent = nullptr);
  ~ApplicationSettingsModel() override;

  services::ResourceUpdateRowModel* resourceRow() const { return resourceRow_.get(); }

 protected:
  void watch() override;
  std::vector<ui::ListItem> buildRows() override;

 private:
  std::unique_ptr<ui::DiagnosticIdRowModel> diagnosticId_;
  std::unique_ptr<services::ResourceUpdateRowModel> resourceRow_;
};

}  // namespace qirvo::screens
