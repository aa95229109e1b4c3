#include "app/platform/app_links_channel.h"

#include <QCoreApplication>

namespace qirvo::platform {

namespace {

// Nothing is ever delivered, so there is nothing to stop.
class SilentSubscription final : public AppLinksSubscription {
 public:
  void cancel() override {}
};

}  // namespace

ArgumentAppLinksChannel::ArgumentAppLinksChannel(QStringList arguments) : arguments_(std::move(arguments)) {}

QCoro::Task<std::optional<QString>> ArgumentAppLinksChannel::initialLink() {
  std::optional<QString> link;
  // Case-sensitive, like the hand-over of the interactive entry.
  for (const QString& argument : arguments_) {
    if (argument.startsWith(QLatin1String("qirvo://"))) {
      link = argument;
      break;
    }
  }
  co_return link;
}

std::unique_ptr<AppLinksSubscription> ArgumentAppLinksChannel::listen(Listener) {
  return std::make_unique<SilentSubscription>();
}

std::shared_ptr<AppLinksChannel> argumentAppLinksChannel() {
  QStringList arguments = QCoreApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();  // the program itself
  return std::make_shared<ArgumentAppLinksChannel>(std::move(arguments));
}

}  // namespace qirvo::platform
