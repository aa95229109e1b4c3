// The connections viewer's calls through the core controller.
#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::core {

namespace {

// What the worker made of a getConnections reply. A text that is no JSON object
// is the core's fault and counts as no connections; a connection that does not
// read is passed to the caller as its error.
struct DecodedConnections {
  std::optional<screens::ConnectionsSnapshot> snapshot;
  QString undecodable;             // why the text is no JSON object; empty: it is one
  std::exception_ptr readFailure;  // the snapshot's own read error
};

std::any decodeConnections(Json&& data) {
  DecodedConnections out;
  if (!data.is_string() || data.get_ref<const std::string&>().empty()) return out;
  Json snapshot;
  try {
    snapshot = Json::parse(data.get_ref<const std::string&>());
  } catch (const Json::parse_error& e) {
    out.undecodable = shell::describeJsonParseError(e);
    return out;
  }
  if (!snapshot.is_object()) {
    out.undecodable = QStringLiteral("unexpected ") + QString::fromUtf8(snapshot.type_name());
    return out;
  }
  try {
    out.snapshot = screens::ConnectionsSnapshot::fromJson(std::move(snapshot));
  } catch (...) {
    out.readFailure = std::current_exception();
  }
  return out;
}

}  // namespace

QCoro::Task<screens::ConnectionsSnapshot> CoreController::getConnections() {
  auto call = client_.invoke(ActionMethod::getConnections, nullptr, std::nullopt, decodeConnections);
  const CoreReply reply = co_await std::move(call);
  const auto* decoded = reply.decodedAs<DecodedConnections>();
  if (!decoded) co_return screens::ConnectionsSnapshot{};
  if (!decoded->undecodable.isEmpty()) {
    shell::appLogger().tagWarn(QStringLiteral("CORE"),
                               QStringLiteral("getConnections json.decode 失败: ") + decoded->undecodable);
    co_return screens::ConnectionsSnapshot{};
  }
  if (decoded->readFailure) std::rethrow_exception(decoded->readFailure);
  co_return decoded->snapshot.value_or(screens::ConnectionsSnapshot{});
}

QCoro::Task<bool> CoreController::closeConnection(QString id) {
  auto call = client_.closeConnection(id);
  co_return co_await std::move(call);
}

}  // namespace qirvo::core
