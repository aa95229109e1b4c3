#pragma once
// Guards that keep the stand-in harmless on a machine where tests run as root.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qirvo::standin {

inline constexpr int kSetUidExitCode = 97;

// The refusal to print when the stand-in was started set-user-ID (effective user
// differs from the real one); none when it may run.
std::optional<std::string> setUidRefusal(uid_t realUid, uid_t effectiveUid);

// True for 127.0.0.0/8, ::1, the IPv4-mapped form of 127.0.0.0/8 and "localhost".
// Every address the stand-in ever binds or connects to must pass this.
bool isLoopbackHost(std::string_view host);

}  // namespace qirvo::standin
