#pragma once
// The platform's app-links channel as a test drives it: a launch link (or a
// failure) and a stream the test pushes links into.
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/platform/app_links_channel.h"

namespace qirvo::account::test {

class FakeAppLinksChannel : public platform::AppLinksChannel {
 public:
  std::optional<QString> launchLink;
  std::optional<std::string> launchFailure;  // thrown by initialLink when set
  int initialLinkQueries = 0;

  QCoro::Task<std::optional<QString>> initialLink() override {
    ++initialLinkQueries;
    if (launchFailure) throw std::runtime_error(*launchFailure);
    co_return std::optional<QString>(launchLink);
  }
  std::unique_ptr<platform::AppLinksSubscription> listen(Listener listener) override {
    const int id = nextId_++;
    listeners_->emplace(id, std::move(listener));
    return std::make_unique<Subscription>(listeners_, id);
  }

  // Hands the link to every live subscription, in order of subscription.
  void push(const QString& link) {
    const auto live = *listeners_;
    for (const auto& [id, listener] : live) listener(link);
  }
  std::size_t liveSubscriptions() const { return listeners_->size(); }

 private:
  using Listeners = std::map<int, Listener>;
  class Subscription : public platform::AppLinksSubscription {
   public:
    Subscription(std::shared_ptr<Listeners> listeners, int id) : listeners_(std::move(listeners)), id_(id) {}
    ~Subscription() override { cancel(); }
    void cancel() override { listeners_->erase(id_); }

   private:
    std::shared_ptr<Listeners> listeners_;
    int id_;
  };
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  int nextId_ = 0;
};

}  // namespace qirvo::account::test
