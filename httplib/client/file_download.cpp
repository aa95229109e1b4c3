// Downloads straight into a file, with the SHA-256 of exactly what was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <openssl/evp.h>

#include "httplib/client/http_client.h"
#include "httplib/common/json.h"

namespace corvel {
namespace {

struct FileDownloadRequest {
  std::string id, url, proxyUrl, outPath;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t timeout = 0;
  bool skipVerify = false;
};

Result<FileDownloadRequest> parseDownloadRequest(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return json.error();
  auto f = JsonFields::of(*json);
  if (!f) return f.error();
  FileDownloadRequest r;
  for (Error e : {f->string("id", r.id), f->string("url", r.url), f->string("proxyUrl", r.proxyUrl),
                  f->stringMap("headers", r.headers), f->string("outPath", r.outPath),
                  f->integer("timeout", r.timeout), f->boolean("skipVerify", r.skipVerify)})
    if (e) return e;
  return r;
}

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// mkdir -p with mode 0755 (less the creation mask); existing directories stay.
Error makeParentDirectories(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string dir = path.substr(0, slash);
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Error::make(sysError("mkdir", prefix, ENOTDIR));
    }
    return Error::make(sysError("mkdir", prefix, err));
  }
  return {};
}

class FileSink : public ResponseHandler {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(sha_);
  }

  Result<Decision> onHeaders(long status, const ResponseHeaders&) override {
    if (status < 200 || status > 299) return Decision::stop;
    if (Error e = makeParentDirectories(path_)) return Error::make("创建下载目录失败: " + e.text());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Error::make("创建下载文件失败: " + sysError("open", path_, errno));
    sha_ = EVP_MD_CTX_new();
    if (!sha_ || EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr) != 1)
      return Error::make("创建下载文件失败: cannot start the SHA-256 digest");
    return Decision::readBody;
  }

  Error onBody(const char* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, data + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::make(sysError("write", path_, errno));
      }
      done += static_cast<size_t>(w);
    }
    EVP_DigestUpdate(sha_, data, n);
    written_ += n;
    return {};
  }

  bool opened() const { return fd_ >= 0; }
  uint64_t written() const { return written_; }

  // Closes the file; the error text is the close's.
  Error close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Error::make(sysError("close", path_, errno));
    return {};
  }
  void removeFile() { ::unlink(path_.c_str()); }

  std::string digestHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(sha_, md, &len);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 0xF];
    }
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  EVP_MD_CTX* sha_ = nullptr;
  uint64_t written_ = 0;
};

std::string downloadResponse(const std::string& id, long status, const ResponseHeaders& headers, uint64_t bytes,
                             const std::string& sha256, const std::string& error) {
  Json j = Json::object();
  j["id"] = id;
  j["statusCode"] = status;
  j["headers"] = responseHeadersJson(headers);
  j["bytesWritten"] = bytes;
  j["sha256"] = sha256;
  if (!error.empty()) j["error"] = error;
  return writeJson(j);
}

}  // namespace

std::string downloadErrorResponse(const std::string& id, const std::string& message) {
  Json j = Json::object();
  j["id"] = id;
  j["statusCode"] = -1;
  j["headers"] = nullptr;
  j["bytesWritten"] = 0;
  j["sha256"] = "";
  j["error"] = message;
  return writeJson(j);
}

std::string HttpClient::downloadToFile(std::string_view text) {
  auto parsed = parseDownloadRequest(text);
  if (!parsed) return downloadErrorResponse("", "解析下载参数失败: " + parsed.error().text());
  FileDownloadRequest& req = *parsed;
  if (req.id.empty()) req.id = generateRequestID();
  if (req.url.empty()) return downloadErrorResponse(req.id, "下载地址为空");
  if (req.outPath.empty()) return downloadErrorResponse(req.id, "输出路径为空");

  const Context ctx = Context::withTimeout(Context::background(), timeLimit(req.timeout));
  const auto registration = pending_.track(req.id, ctx);

  auto route = routeFor(req.skipVerify, req.proxyUrl);
  if (!route) return downloadErrorResponse(req.id, "代理地址无效: " + route.error().text());

  ExchangePlan plan;
  plan.method = "GET";
  auto url = Url::parse(req.url);
  if (!url) return downloadErrorResponse(req.id, "创建下载请求失败: " + url.error().text());
  plan.url = std::move(*url);
  for (auto& [name, value] : req.headers) plan.headers[canonicalHeaderKey(name)] = std::move(value);

  FileSink sink(req.outPath);
  ExchangeOutcome outcome;
  try {
    outcome = runExchange(std::move(plan), *route, sink, ctx);
  } catch (const std::exception& e) {  // nothing may cross the C interface
    if (sink.opened()) {
      (void)sink.close();
      sink.removeFile();
    }
    return downloadErrorResponse(req.id, std::string("请求失败: ") + e.what());
  }
  using Phase = ExchangeOutcome::Phase;
  switch (outcome.phase) {
    case Phase::beforeHeaders:
      if (outcome.error.is(canceledError())) return downloadErrorResponse(req.id, "请求已取消");
      if (outcome.error.is(deadlineExceededError())) return downloadErrorResponse(req.id, "请求超时");
      return downloadErrorResponse(req.id, "请求失败: " + outcome.error.text());
    case Phase::stopped:
      return downloadResponse(req.id, outcome.status, outcome.headers, 0, "",
                              formatText("GET %s failed (%d)", {req.url, static_cast<int64_t>(outcome.status)}));
    case Phase::handler:
      return downloadErrorResponse(req.id, outcome.error.text());
    case Phase::body:
      if (sink.opened()) {
        (void)sink.close();
        sink.removeFile();
      }
      return downloadErrorResponse(req.id, "写入下载文件失败: " + outcome.error.text());
    case Phase::complete:
      break;
  }
  if (!sink.opened()) {  // a 2xx answer always opens the file; keep the record honest anyway
    return downloadErrorResponse(req.id, "创建下载文件失败: no file was opened");
  }
  if (Error e = sink.close()) {
    sink.removeFile();
    return downloadErrorResponse(req.id, "关闭下载文件失败: " + e.text());
  }
  return downloadResponse(req.id, outcome.status, outcome.headers, sink.written(), sink.digestHex(), "");
}

}  // namespace corvel
