#pragma once
// Where each macOS tool the app runs sits on macOS, declared once for the app,
// the host's termination clean-up, the tool emulator and the tests. The tool
// root (macosToolPath) goes in front at run time. Constants only and no
// includes, so code outside the app's libraries can use it too.
namespace qirvo::platform {

inline constexpr char kNetworksetupPath[] = "/usr/sbin/networksetup";
inline constexpr char kScutilPath[] = "/usr/sbin/scutil";
inline constexpr char kIpconfigPath[] = "/usr/sbin/ipconfig";
inline constexpr char kNetstatPath[] = "/usr/sbin/netstat";
inline constexpr char kChownPath[] = "/usr/sbin/chown";
inline constexpr char kRoutePath[] = "/sbin/route";
inline constexpr char kPsPath[] = "/bin/ps";
inline constexpr char kChmodPath[] = "/bin/chmod";
inline constexpr char kRmPath[] = "/bin/rm";
inline constexpr char kStatPath[] = "/usr/bin/stat";
inline constexpr char kOsascriptPath[] = "/usr/bin/osascript";
inline constexpr char kShasumPath[] = "/usr/bin/shasum";
// Run only inside the administrator's shell script, never through the runner.
inline constexpr char kCutPath[] = "/usr/bin/cut";

// The tools the command runner also finds by bare name (the last segment).
inline constexpr const char* kMacosToolPaths[] = {
    kNetworksetupPath, kScutilPath, kIpconfigPath, kNetstatPath, kChownPath, kRoutePath,
    kPsPath,           kChmodPath,  kRmPath,       kStatPath,    kOsascriptPath, kShasumPath,
};

}  // namespace qirvo::platform
