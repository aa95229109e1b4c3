#pragma once
// The release build's asset step: lists the built-in data assets and writes
// the manifest the app compares remote updates against, sealed for the app's
// public key, before the resource compiler packs the directory. The command
// line (seal_assets_main.cpp) is a thin shell over runSealAssets, so every
// mode is callable and testable as a function.
//
//   qirvo-seal-assets manifest --key app_public.jwk --data-dir DIR
//       --prefix assets/data --generated-at-ms 1785504764944 --out manifest.json.enc
//       [--sealed-dir DIR]
//   qirvo-seal-assets file --key app_public.jwk --in manifest.json --out manifest.json.enc
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qirvo::assettools {

// A tool step that cannot go on; main prints it and exits non-zero.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One built-in file as the manifest lists it.
struct AssetFile {
  std::string path;    // the bundle key: prefix + "/" + path under the directory
  std::string sha256;  // 64 lower-case hex digits
  std::int64_t size = 0;
};

// Every regular file under `dir` (file links followed, as the resource
// compiler does), sorted by key. A name the manifest's path rule refuses (a
// backslash, a "." or ".." segment) fails the step rather than shipping a
// manifest the app rejects; an empty directory fails too.
std::vector<AssetFile> listAssetFiles(const std::filesystem::path& dir, const std::string& keyPrefix);

// Lower-case hex SHA-256 of a file, read in chunks.
std::string sha256OfFileHex(const std::filesystem::path& file);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since the epoch.
std::string isoUtcFromMs(std::int64_t ms);

// The manifest's JSON text (schema 1, no URLs: the built-in copy is only
// compared against, never downloaded).
std::string builtInManifestJson(const std::vector<AssetFile>& files, std::int64_t generatedAtMs);

std::string readFile(const std::filesystem::path& file);

// Writes through a sibling temporary file and a rename, so an interrupted
// build never leaves a half-written sealed file for the resource compiler.
void writeFileReplacing(const std::filesystem::path& file, const std::string& bytes);

struct ManifestOptions {
  std::filesystem::path keyFile;  // the app's RSA JWK; a private one gives its public half
  std::filesystem::path dataDir;
  std::string keyPrefix = "assets/data";
  std::int64_t generatedAtMs = 0;
  std::filesystem::path out;
  // Optional: a tree of files sealed into the build (qirvo_seal_assets), each
  // listed under its path in the tree, which is its asset key.
  std::filesystem::path sealedDir = {};
};

// Lists, seals and writes; returns the number of files listed.
std::size_t sealBuiltInManifest(const ManifestOptions& options);

// Seals one plain file as it is (a fresh key and nonce every time) and writes
// it through writeFileReplacing.
void sealOneFile(const std::filesystem::path& keyFile, const std::filesystem::path& in,
                 const std::filesystem::path& out);

// The command line without the program name: the mode, then "--name value"
// pairs. Returns the exit status; errors and usage go to `err`.
int runSealAssets(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qirvo::assettools
