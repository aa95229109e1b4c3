#include "tools/standins/macos/file_tools.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace qirvo::macos_tools {

namespace {

struct FileInfo {
  struct stat st {};
  json identity;  // dev, ino, size, mtimeNs, sha256
};

std::optional<FileInfo> inspect(const std::string& path, bool follow, std::string& error) {
  FileInfo info;
  if ((follow ? ::stat(path.c_str(), &info.st) : ::lstat(path.c_str(), &info.st)) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string sha;
  if (S_ISREG(info.st.st_mode)) {
    sha = sha256OfFile(path);
  } else if (S_ISLNK(info.st.st_mode)) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    sha = sha256OfText(std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0));
  }
  info.identity = json{{"dev", static_cast<unsigned long long>(info.st.st_dev)},
                       {"ino", static_cast<unsigned long long>(info.st.st_ino)},
                       {"size", static_cast<long long>(info.st.st_size)},
                       {"mtimeNs", static_cast<long long>(info.st.st_mtim.tv_sec) * 1000000000LL +
                                       info.st.st_mtim.tv_nsec},
                       {"sha256", sha}};
  return info;
}

bool sameIdentity(const json& record, const json& identity) {
  for (const auto& [k, v] : identity.items())
    if (!record.contains(k) || record[k] != v) return false;
  return true;
}

bool sameInode(const json& record, const json& identity) {
  return record.value("dev", json()) == identity["dev"] && record.value("ino", json()) == identity["ino"];
}

json* findRecord(json& state, const json& identity) {
  for (auto& r : state["ownership"])
    if (sameIdentity(r, identity)) return &r;
  return nullptr;
}

std::string userName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

// The record for a file as it is now, made (with its real owner and the group
// "staff") when there is none; stale records of the same inode are dropped.
json& recordFor(json& state, const FileInfo& info, const std::string& path) {
  if (json* r = findRecord(state, info.identity)) {
    (*r)["path"] = path;
    return *r;
  }
  json& list = state["ownership"];
  json kept = json::array();
  for (auto& r : list)
    if (!sameInode(r, info.identity)) kept.push_back(r);
  json record = info.identity;
  record["path"] = path;
  record["user"] = userName(info.st.st_uid);
  record["group"] = "staff";
  record["setuid"] = false;
  record["setgid"] = false;
  kept.push_back(record);
  list = kept;
  return list.back();
}

std::string modeString(mode_t mode, bool setuid, bool setgid) {
  std::string s(10, '-');
  if (S_ISDIR(mode)) s[0] = 'd';
  else if (S_ISLNK(mode)) s[0] = 'l';
  else if (S_ISFIFO(mode)) s[0] = 'p';
  else if (S_ISSOCK(mode)) s[0] = 's';
  else if (S_ISCHR(mode)) s[0] = 'c';
  else if (S_ISBLK(mode)) s[0] = 'b';
  const char rwx[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) s[1 + i] = rwx[i % 3];
  auto special = [&](int pos, bool on, char lower, char upper) {
    if (on) s[pos] = s[pos] == '-' ? upper : lower;
  };
  special(3, setuid, 's', 'S');
  special(6, setgid, 's', 'S');
  special(9, (mode & S_ISVTX) != 0, 't', 'T');
  return s;
}

// Applies a chmod mode (octal or symbolic) to the current mode; false when it
// does not parse.
bool applyMode(const std::string& spec, mode_t current, bool isDir, mode_t& result) {
  if (!spec.empty() && spec.size() <= 4 && spec.find_first_not_of("01234567") == std::string::npos) {
    result = static_cast<mode_t>(std::stoul(spec, nullptr, 8));
    return true;
  }
  mode_t mode = current & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  size_t i = 0;
  while (i <= spec.size()) {
    mode_t who = 0;
    bool whoGiven = false;
    for (; i < spec.size() && std::strchr("ugoa", spec[i]); ++i) {
      whoGiven = true;
      if (spec[i] == 'u') who |= S_ISUID | S_IRWXU;
      if (spec[i] == 'g') who |= S_ISGID | S_IRWXG;
      if (spec[i] == 'o') who |= S_IRWXO;
      if (spec[i] == 'a') who |= 07777;
    }
    if (!whoGiven) who = 07777;
    if (i >= spec.size() || !std::strchr("+-=", spec[i])) return false;
    while (i < spec.size() && std::strchr("+-=", spec[i])) {
      const char op = spec[i++];
      mode_t bits = 0;
      for (; i < spec.size() && std::strchr("rwxXst", spec[i]); ++i) {
        switch (spec[i]) {
          case 'r': bits |= 0444; break;
          case 'w': bits |= 0222; break;
          case 'x': bits |= 0111; break;
          case 'X': if (isDir || (mode & 0111)) bits |= 0111; break;
          case 's': bits |= S_ISUID | S_ISGID; break;
          case 't': bits |= S_ISVTX; break;
        }
      }
      bits &= who;
      if (!whoGiven && op != '-') bits &= ~mask;
      if (op == '+') mode |= bits;
      else if (op == '-') mode &= ~bits;
      else mode = (mode & ~who) | bits;
    }
    if (i == spec.size()) break;
    if (spec[i] != ',') return false;
    ++i;
  }
  result = mode;
  return true;
}

void appendFormatted(std::string& out, const std::string& format, const std::string& path, const FileInfo& info,
                     const std::string& user, const std::string& group, bool setuid, bool setgid) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    const bool stringForm = format[i + 1] == 'S' && i + 2 < format.size();
    const char f = format[i + (stringForm ? 2 : 1)];
    const size_t used = stringForm ? 2 : 1;
    if (stringForm && f == 'u') out += user;
    else if (stringForm && f == 'g') out += group;
    else if (stringForm && f == 'p') out += modeString(info.st.st_mode, setuid, setgid);
    else if (!stringForm && f == 'u') out += std::to_string(info.st.st_uid);
    else if (!stringForm && f == 'g') out += std::to_string(info.st.st_gid);
    else if (!stringForm && f == 'p') {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%o", (info.st.st_mode & ~07777) | (info.st.st_mode & 0777) |
                                               (setuid ? S_ISUID : 0) | (setgid ? S_ISGID : 0));
      out += buf;
    } else if (!stringForm && f == 'z') out += std::to_string(info.st.st_size);
    else if (!stringForm && f == 'i') out += std::to_string(info.st.st_ino);
    else if (!stringForm && f == 'd') out += std::to_string(info.st.st_dev);
    else if (!stringForm && f == 'l') out += std::to_string(info.st.st_nlink);
    else if (!stringForm && f == 'N') out += path;
    else if (!stringForm && f == 'n') out += '\n';
    else if (!stringForm && f == 't') out += '\t';
    else if (!stringForm && f == '%') out += '%';
    else {
      out += format.substr(i, used + 1);
    }
    i += used;
  }
}

// chown's and chmod's flags (-f, -h, -v); answers the index of the first operand.
size_t skipOwnershipFlags(const Args& args, bool& noFollow) {
  size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-' &&
         args[i].find_first_not_of("hfv", 1) == std::string::npos;
       ++i)
    if (args[i].find('h') != std::string::npos) noFollow = true;
  return i;
}

}  // namespace

std::string sha256OfText(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string sha256OfFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return sha256OfText(content);
}

ToolResult runStat(const Args& args, StateStore& store) {
  std::string format = "%d %i %Sp %l %Su %Sg %z %N";
  bool follow = false, newline = true;
  size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "-f" && i + 1 < args.size()) format = args[++i];
    else if (args[i] == "-L") follow = true;
    else if (args[i] == "-n") newline = false;
    else if (args[i] == "--") {
      ++i;
      break;
    } else
      return {1, {}, "usage: stat [-FLnq] [-f format | -l | -r | -s | -x] [-t timefmt] [file ...]\n"};
  }
  if (i >= args.size()) return {1, {}, "usage: stat [-FLnq] [-f format | -l | -r | -s | -x] [-t timefmt] [file ...]\n"};
  const json state = store.read();
  ToolResult r;
  for (; i < args.size(); ++i) {
    std::string error;
    auto info = inspect(args[i], follow, error);
    if (!info) {
      r.err += "stat: " + args[i] + ": stat: " + error + "\n";
      r.exitCode = 1;
      continue;
    }
    std::string user = userName(info->st.st_uid), group = "staff";
    bool setuid = (info->st.st_mode & S_ISUID) != 0, setgid = (info->st.st_mode & S_ISGID) != 0;
    for (const auto& rec : state["ownership"]) {
      if (!sameIdentity(rec, info->identity)) continue;
      user = rec.value("user", user);
      group = rec.value("group", group);
      setuid = setuid || rec.value("setuid", false);
      setgid = setgid || rec.value("setgid", false);
      break;
    }
    appendFormatted(r.out, format, args[i], *info, user, group, setuid, setgid);
    if (newline) r.out += '\n';
  }
  return r;
}

ToolResult runChmod(const Args& args, StateStore& store) { return emulateChmod(args, store, false); }

ToolResult emulateChmod(const Args& args, StateStore& store, bool privileged) {
  bool noFollow = false;
  size_t i = skipOwnershipFlags(args, noFollow);
  if (args.size() < i + 2) return {1, {}, "usage: chmod [-fhv] [-R [-H | -L | -P]] mode file ...\n"};
  const std::string spec = args[i++];
  ToolResult r;
  for (; i < args.size(); ++i) {
    const std::string& path = args[i];
    std::string error;
    bool failed = false;
    store.update([&](json& state) {
      auto info = inspect(path, !noFollow, error);
      if (!info) {
        failed = true;
        return;
      }
      json* existing = findRecord(state, info->identity);
      // A file an administrator gave away is no longer the user's to change.
      if (!privileged && existing && existing->value("chowned", false)) {
        error = "Operation not permitted";
        failed = true;
        return;
      }
      const bool su = existing && existing->value("setuid", false), sg = existing && existing->value("setgid", false);
      const mode_t virtualMode = (info->st.st_mode & 0777) | (su ? S_ISUID : 0) | (sg ? S_ISGID : 0);
      mode_t mode = 0;
      if (!applyMode(spec, virtualMode, S_ISDIR(info->st.st_mode), mode)) {
        error = "Invalid file mode: " + spec;
        failed = true;
        return;
      }
      // Only the permission bits reach the real file; the set-ID bits stay in the record.
      if (!S_ISLNK(info->st.st_mode) && ::chmod(path.c_str(), mode & 0777) != 0) {
        error = std::strerror(errno);
        failed = true;
        return;
      }
      if (existing || (mode & (S_ISUID | S_ISGID))) {
        json& rec = recordFor(state, *info, path);
        rec["setuid"] = (mode & S_ISUID) != 0;
        rec["setgid"] = (mode & S_ISGID) != 0;
      }
    });
    if (failed) {
      r.err += error.rfind("Invalid", 0) == 0 ? "chmod: " + error + "\n"
                                              : "chmod: Unable to change file mode on " + path + ": " + error + "\n";
      r.exitCode = 1;
    }
  }
  return r;
}

ToolResult emulateChown(const Args& args, StateStore& store, bool privileged) {
  bool noFollow = false;
  size_t i = skipOwnershipFlags(args, noFollow);
  if (args.size() < i + 2) return {1, {}, "usage: chown [-fhv] [-R [-H | -L | -P]] owner[:group] file ...\n"};
  const std::string spec = args[i++];
  const size_t colon = spec.find(':');
  const std::string user = spec.substr(0, colon);
  const std::string group = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
  ToolResult r;
  for (; i < args.size(); ++i) {
    const std::string& path = args[i];
    std::string error;
    store.update([&](json& state) {
      auto info = inspect(path, !noFollow, error);
      if (!info) return;
      if (!privileged) {
        error = "Operation not permitted";
        return;
      }
      json& rec = recordFor(state, *info, path);
      rec["chowned"] = true;
      if (!user.empty()) rec["user"] = user;
      if (!group.empty()) rec["group"] = group;
    });
    if (!error.empty()) {
      r.err += "chown: " + path + ": " + error + "\n";
      r.exitCode = 1;
    }
  }
  return r;
}

ToolResult emulateRm(const Args& args, StateStore& store) {
  size_t i = 0;
  bool force = false;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i].find_first_not_of("fv", 1) != std::string::npos)
      return {64, {}, "rm: the emulator removes single files only (no " + args[i] + ")\n"};
    if (args[i].find('f') != std::string::npos) force = true;
  }
  ToolResult r;
  for (; i < args.size(); ++i) {
    const std::string& path = args[i];
    std::string error;
    store.update([&](json& state) {
      auto info = inspect(path, false, error);
      if (!info) {
        if (force && error == std::strerror(ENOENT)) error.clear();
        return;
      }
      if (S_ISDIR(info->st.st_mode)) {
        error = "is a directory";
        return;
      }
      if (::unlink(path.c_str()) != 0) {
        error = std::strerror(errno);
        return;
      }
      json kept = json::array();
      for (auto& rec : state["ownership"])
        if (!sameInode(rec, info->identity)) kept.push_back(rec);
      state["ownership"] = kept;
    });
    if (!error.empty()) {
      r.err += "rm: " + path + ": " + error + "\n";
      r.exitCode = 1;
    }
  }
  return r;
}

}  // namespace qirvo::macos_tools
