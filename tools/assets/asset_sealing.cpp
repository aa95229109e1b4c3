/*
 * Hashes asset files into a JSON manifest and seals that, or any single file, for the holder of a
 * key pair, as the body of a command-line tool. runSealAssets picks the command by its first
 * argument, and the run functions turn options into paths. For a manifest the path leads from the
 * key over the file list and the JSON text to sealing and writing. Errors are thrown on the way
 * and become an exit code only in runSealAssets. Output goes to a temporary file that is renamed
 * at the end, so a failed write leaves an earlier result in place.
 */
#include "tools/assets/asset_sealing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/sealing/seal_for_app.h"

namespace qirvo::assettools {

namespace fs = std::filesystem;

namespace {

std::string hex(const unsigned char* bytes, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // High half first, and always two digits: byte 0x0f becomes "0f", so 32 bytes give 64
    // characters.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The app's path rule, checked here so a bad name fails the build, not the
// app's first start.
void checkKey(const std::string& key, const fs::path& file) {
  if (key.find('\\') != std::string::npos)
    throw ToolError("asset name has a backslash, the manifest cannot list it: " + file.string());
  // Splitting at "/" shows doubled and leading slashes as empty parts: "a//b" gives "a", "", "b".
  // The key includes the prefix, so a prefix such as "../x" is refused here as well.
  std::istringstream parts(key);
  for (std::string part; std::getline(parts, part, '/');)
    if (part.empty() || part == "." || part == "..")
      throw ToolError("asset name is not a plain relative path: " + key);
}

}  // namespace

std::string sha256OfFileHex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolError("cannot read " + file.string());
  // Frees the context on every way out, including the throws below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw ToolError("SHA-256 set-up failed");
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    // The last read usually ends short and sets the stream's fail state, but its bytes still
    // count. That is why gcount() decides and not the stream.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), size_t(in.gcount())) != 1)
      throw ToolError("SHA-256 failed");
  }
  // The loop ends on a read error just as at the end of the file; without this check the hash of a
  // partly read file would be returned.
  if (in.bad()) throw ToolError("cannot read " + file.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &n) != 1) throw ToolError("SHA-256 failed");
  return hex(digest.data(), n);
}

std::vector<AssetFile> listAssetFiles(const fs::path& dir, const std::string& keyPrefix) {
  std::error_code ec;
  // A path that does not exist also gives false here, so it is reported as a ToolError.
  if (!fs::is_directory(dir, ec)) throw ToolError("not a directory: " + dir.string());
  std::vector<AssetFile> files;
  // The iterator does not enter symbolic links to directories, while a link to a regular file is
  // listed like a file.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    // With prefix "geo", the file a/b.bin below dir gets the key "geo/a/b.bin". generic_string()
    // above ensures forward slashes on every platform.
    const std::string key = keyPrefix.empty() ? relative : keyPrefix + "/" + relative;
    checkKey(key, it->path());
    files.push_back({key, sha256OfFileHex(it->path()), std::int64_t(it->file_size())});
  }
  if (files.empty()) throw ToolError("no asset files under " + dir.string());
  // Directory order is unspecified; sorting by key makes equal input give an equal list.
  std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.path < b.path; });
  return files;
}

std::string isoUtcFromMs(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms)};
  // Rounds down and not towards zero, so times before 1970 work too: -1 ms is day -1 with
  // 23:59:59.999 left over, while 86400001 gives 1970-01-02T00:00:00.001Z.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(tod.hours().count()), int(tod.minutes().count()),
                int(tod.seconds().count()), int(tod.subseconds().count()));
  return text;
}

std::string builtInManifestJson(const std::vector<AssetFile>& files, std::int64_t generatedAtMs) {
  // The ordered type keeps keys as inserted, where plain json would sort them. Starting from
  // array() makes an empty list "[]" and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AssetFile& f : files) list.push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}});
  const nlohmann::ordered_json manifest = {
      {"schemaVersion", 1}, {"generatedAt", isoUtcFromMs(generatedAtMs)}, {"files", list}};
  // Compact text without line breaks. dump() throws if a path is not valid UTF-8, so such a file
  // name ends the run with an error.
  return manifest.dump();
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolError("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  // Only the input's state is checked: copying an empty file sets the fail state of the output
  // stream, and an empty file is valid and gives "".
  if (in.bad()) throw ToolError("cannot read " + file.string());
  return text.str();
}

void writeFileReplacing(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  fs::path temporary = file;
  // Appended to the full name, "m.bin" to "m.bin.tmp", so both files lie in one directory and the
  // rename need not cross file systems.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Forces buffered bytes out now, so that a full disk is noticed by the check below and not
    // lost in the destructor.
    out.flush();
    if (!out) {
      // Closed before removal because Windows does not delete an open file.
      out.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw ToolError("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, file);
}

std::size_t sealBuiltInManifest(const ManifestOptions& options) {
  // Done first, so that an unusable key fails before time is spent on hashing.
  const std::string publicJwk = sealing::publicJwkOf(readFile(options.keyFile));
  std::vector<AssetFile> files = listAssetFiles(options.dataDir, options.keyPrefix);
  if (!options.sealedDir.empty()) {
    // These files get no prefix: their place below sealedDir is already the full key. Hash and
    // size are those of the sealed bytes on disk.
    for (AssetFile& file : listAssetFiles(options.sealedDir, "")) files.push_back(std::move(file));
    // Both lists are sorted on their own, but appending one to the other breaks the order.
    std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.path < b.path; });
  }
  writeFileReplacing(options.out, sealing::sealForApp(publicJwk, builtInManifestJson(files, options.generatedAtMs)));
  return files.size();
}

void sealOneFile(const fs::path& keyFile, const fs::path& in, const fs::path& out) {
  const std::string publicJwk = sealing::publicJwkOf(readFile(keyFile));
  // The input is read completely before the output is touched, so both may be the same path.
  writeFileReplacing(out, sealing::sealForApp(publicJwk, readFile(in)));
}

namespace {

constexpr const char* kUsage =
    "usage: qirvo-seal-assets manifest --key JWK --data-dir DIR [--prefix KEY_PREFIX]\n"
    "                          --generated-at-ms MS --out FILE [--sealed-dir DIR]\n"
    "       qirvo-seal-assets file --key JWK --in FILE --out FILE\n";

// "--name value" pairs; an unknown, repeated or valueless option fails.
std::map<std::string, std::string> parseOptions(const std::vector<std::string>& args, std::size_t from,
                                                const std::vector<std::string>& known) {
  std::map<std::string, std::string> options;
  for (std::size_t i = from; i < args.size(); i += 2) {
    const std::string& name = args[i];
    // The "--" test has to come first: substr(2) throws on a name shorter than two characters.
    // Whatever follows a known name is its value, even if it begins with dashes itself.
    if (name.rfind("--", 0) != 0 || std::find(known.begin(), known.end(), name.substr(2)) == known.end())
      throw ToolError("unknown option " + name);
    if (i + 1 >= args.size()) throw ToolError("option " + name + " needs a value");
    if (!options.emplace(name.substr(2), args[i + 1]).second) throw ToolError("option " + name + " given twice");
  }
  return options;
}

const std::string& required(const std::map<std::string, std::string>& options, const std::string& name) {
  const auto it = options.find(name);
  if (it == options.end() || it->second.empty()) throw ToolError("missing --" + name);
  // The reference points into the map and is valid only as long as the map is. An empty value was
  // already refused above like a missing one.
  return it->second;
}

std::int64_t wholeNumber(const std::string& text, const std::string& name) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" is caught by the end
  // check. A number too large for 64 bits sets ec, and "-5" parses but is refused as negative.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw ToolError("--" + name + " must be a whole number: " + text);
  return value;
}

int runManifest(const std::vector<std::string>& args, std::ostream& out) {
  const auto options = parseOptions(args, 1, {"key", "data-dir", "prefix", "generated-at-ms", "out", "sealed-dir"});
  ManifestOptions m;
  m.keyFile = required(options, "key");
  m.dataDir = required(options, "data-dir");
  // Prefix and sealed-dir are optional, and giving them an empty value has the same effect as
  // leaving them out.
  if (const auto it = options.find("prefix"); it != options.end()) m.keyPrefix = it->second;
  m.generatedAtMs = wholeNumber(required(options, "generated-at-ms"), "generated-at-ms");
  m.out = required(options, "out");
  if (const auto it = options.find("sealed-dir"); it != options.end()) m.sealedDir = it->second;
  const std::size_t n = sealBuiltInManifest(m);
  out << "sealed manifest of " << n << " assets: " << m.out.string() << "\n";
  return 0;
}

int runFile(const std::vector<std::string>& args, std::ostream& out) {
  const auto options = parseOptions(args, 1, {"key", "in", "out"});
  const fs::path output = required(options, "out");
  sealOneFile(required(options, "key"), required(options, "in"), output);
  out << "sealed " << output.string() << "\n";
  return 0;
}

}  // namespace

int runSealAssets(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (!args.empty() && args[0] == "manifest") return runManifest(args, out);
    if (!args.empty() && args[0] == "file") return runFile(args, out);
    err << kUsage;
    // 2 stands for a missing or unknown command, 1 for a command that failed.
    return 2;
  } catch (const std::exception& e) {
    // Also reached by file system and JSON errors, since the handler takes every std::exception.
    err << "qirvo-seal-assets: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qirvo::assettools
