#pragma once
// The two ways the readiness of a core process generation can fail.
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

namespace qirvo::core {

class CoreStartException : public std::runtime_error {
 public:
  CoreStartException(const QString& message, std::optional<int> exitCode = std::nullopt,
                     std::optional<QString> mode = std::nullopt, std::exception_ptr cause = nullptr,
                     QString stackTrace = {})
      : std::runtime_error(message.toStdString()),
        message_(message),
        exitCode_(exitCode),
        mode_(std::move(mode)),
        cause_(std::move(cause)),
        stackTrace_(std::move(stackTrace)) {}
  const QString& message() const { return message_; }
  std::optional<int> exitCode() const { return exitCode_; }
  const std::optional<QString>& mode() const { return mode_; }
  const std::exception_ptr& cause() const { return cause_; }
  const QString& stackTrace() const { return stackTrace_; }

 private:
  QString message_;
  std::optional<int> exitCode_;
  std::optional<QString> mode_;
  std::exception_ptr cause_;
  QString stackTrace_;
};

// Given to a pending readiness when a new start or a shutdown comes first.
class CoreStartInterrupted : public std::runtime_error {
 public:
  CoreStartInterrupted() : std::runtime_error(kMessage) {}
  static constexpr const char* kMessage = "核心启动被新的启动或关闭流程中断";
};

}  // namespace qirvo::core
