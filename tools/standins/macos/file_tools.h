#pragma once
// stat and chmod, and the ownership emulation behind them (also used by the
// commands osascript runs). Root ownership and the set-user-ID bit exist only as
// records in the state: a record holds the file's identity (device, inode, size,
// mtime, SHA-256), so a replaced or rewritten file no longer matches it and shows
// its real owner again, as on macOS. Nothing here calls chown(2) or sets
// S_ISUID/S_ISGID on a real file.
#include <string>
#include <vector>

#include "tools/standins/macos/tool_result.h"
#include "tools/standins/macos/tool_state.h"

namespace qirvo::macos_tools {

using Args = std::vector<std::string>;

ToolResult runStat(const Args& args, StateStore& store);
ToolResult runChmod(const Args& args, StateStore& store);

// The commands as an administrator (privileged) or the user would run them;
// args exclude the command name.
ToolResult emulateChown(const Args& args, StateStore& store, bool privileged);
ToolResult emulateChmod(const Args& args, StateStore& store, bool privileged);
ToolResult emulateRm(const Args& args, StateStore& store);

// Lowercase hexadecimal SHA-256 of a file's content; empty when unreadable.
std::string sha256OfFile(const std::string& path);
std::string sha256OfText(const std::string& text);

}  // namespace qirvo::macos_tools
