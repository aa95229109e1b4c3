#pragma once
// The host side of the login-item channel "launch_at_startup".
#include <memory>

#include "host/lib/channels/host_channels.h"
#include "host/lib/channels/login_item.h"

namespace qirvo::host {

inline constexpr const char* kLaunchAtStartupChannel = "launch_at_startup";

// Answers one call; the reply is given before it returns.
void handleLaunchAtStartupCall(LoginItemFacility& loginItem, const MethodCall& call, const MethodReply& reply);

// Installs the handler; the facility lives as long as the channel.
void openLaunchAtStartupChannel(HostChannels& channels, std::shared_ptr<LoginItemFacility> loginItem);

}  // namespace qirvo::host
