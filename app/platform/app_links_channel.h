#pragma once
// The platform's channel of incoming app links: the link that launched the
// application and a stream of the links opened while it runs.
//
//   auto channel = platform::argumentAppLinksChannel();
//   std::optional<QString> launch = co_await channel->initialLink();
//   auto subscription = channel->listen([](const QString& link) { ... });
//   subscription->cancel();   // or drop it
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qirvo::platform {

class AppLinksSubscription {
 public:
  virtual ~AppLinksSubscription() = default;
  // No link reaches the listener afterwards; a second call does nothing.
  virtual void cancel() = 0;
};

class AppLinksChannel {
 public:
  using Listener = std::function<void(const QString& link)>;
  virtual ~AppLinksChannel() = default;
  // The text of the launch link, or none.
  virtual QCoro::Task<std::optional<QString>> initialLink() = 0;
  // Later links, in order, until the subscription is cancelled or destroyed.
  virtual std::unique_ptr<AppLinksSubscription> listen(Listener listener) = 0;
};

// On this platform the launch link is the first argument that begins with
// "qirvo://" (the rule the interactive entry uses for its hand-over), and links
// opened later reach the running app only through the single-instance
// hand-over, so the stream never delivers anything.
class ArgumentAppLinksChannel final : public AppLinksChannel {
 public:
  explicit ArgumentAppLinksChannel(QStringList arguments);
  QCoro::Task<std::optional<QString>> initialLink() override;
  std::unique_ptr<AppLinksSubscription> listen(Listener listener) override;

 private:
  QStringList arguments_;
};

// Over the arguments of the running application.
std::shared_ptr<AppLinksChannel> argumentAppLinksChannel();

}  // namespace qirvo::platform
