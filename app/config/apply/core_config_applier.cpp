/*
 * Turns configuration text into a comparable fingerprint and carries out the steps that follow a
 * DNS change. The handler holds two callbacks and the apply service, so the cleanup stays separate
 * from the run that pushes the configuration.
 */
#include "app/config/apply/core_config_applier.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/config/apply/config_apply_service.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/ports/layout_memory.h"

namespace qirvo::config {

std::string configDigest(std::string_view configText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(configText.data(), configText.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first, so 0x3c gives "3c" and a byte below 16 keeps its leading zero.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

NeedSetupHandler NeedSetupHandler::forContainer(state::ProviderContainer& container,
                                                std::shared_ptr<ConfigApplyService> applyService) {
  // The callbacks keep this pointer, so the container must outlive the handler.
  state::ProviderContainer* c = &container;
  return NeedSetupHandler([c] { c->readNotifier(state::runtimeAppStateProvider)->clearDelays(); },
                          [c] { c->read(ui::layoutMemoryProvider)->forget(); }, std::move(applyService));
}

QCoro::Task<void> NeedSetupHandler::handle() {
  resetDelays_();
  clearMeasureCache_();
  co_await applyService_->applyConfig({.silence = true});
}

}  // namespace qirvo::config
