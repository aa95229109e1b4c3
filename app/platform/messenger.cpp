#include "app/platform/messenger.h"

#include "app/state/async/error_sink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>
#include <map>
#include <mutex>

namespace qirvo::platform {

namespace {

QString detailsText(const QVariant& details) {
  if (details.isNull() || !details.isValid()) return QStringLiteral("null");
  const QJsonValue json = QJsonValue::fromVariant(details);
  if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
  if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
  return details.toString();
}

MessengerSide otherSide(MessengerSide s) { return s == MessengerSide::App ? MessengerSide::Host : MessengerSide::App; }

}  // namespace

QString describeChannelError(const ChannelError& error) {
  return QStringLiteral("ChannelError(%1, %2, %3)").arg(error.code, error.message, detailsText(error.details));
}

ChannelException::ChannelException(ChannelError error)
    : std::runtime_error(describeChannelError(error).toStdString()), error_(std::move(error)) {}

NotImplementedException::NotImplementedException(const QString& channel, const QString& method)
    : std::runtime_error(
          QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel).toStdString()) {}

StreamHandler::~StreamHandler() = default;

namespace detail {

struct SinkState {
  std::weak_ptr<MessengerCore> core;
  QString channel;
  std::uint64_t id = 0;
  std::atomic<bool> ended{false};
};

struct MessengerCore {
  struct Listener {
    std::uint64_t id = 0;
    EventCallbacks callbacks;
    QVariant arguments;
    bool listening = false;  // the stream handler has seen the listen
  };

  std::mutex mutex;
  QObject* receiver = nullptr;  // the Messenger; cleared when it goes away
  std::map<std::pair<MessengerSide, QString>, MethodCallHandler> handlers;
  std::map<QString, std::shared_ptr<StreamHandler>> streamHandlers;
  std::map<QString, Listener> listeners;
  std::uint64_t nextId = 1;

  // Posting is safe from any thread; nothing is posted once the Messenger is gone.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (receiver) QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
  }

  // The callbacks of the listener `id` on `channel`, if it still listens.
  std::optional<EventCallbacks> callbacksOf(const QString& channel, std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = listeners.find(channel);
    if (it == listeners.end() || it->second.id != id) return std::nullopt;
    return it->second.callbacks;
  }

  // Runs cancel on the stream handler of `channel` (UI thread).
  void cancelOnHandler(const QString& channel, const QVariant& arguments) {
    std::shared_ptr<StreamHandler> handler;
    {
      std::lock_guard lock(mutex);
      auto it = streamHandlers.find(channel);
      if (it != streamHandlers.end()) handler = it->second;
    }
    if (!handler) return;
    try {
      handler->onCancel(arguments);
    } catch (...) {
      async::reportUnhandledError(std::current_exception(), "stream handler cancel on " + channel.toStdString());
    }
  }
};

struct ReplyState {
  std::weak_ptr<MessengerCore> core;
  ReplyCallback onReply;
  std::atomic<bool> answered{false};

  ~ReplyState() {
    if (!answered.exchange(true))
      deliver(MethodResult::error({QStringLiteral("no_reply"), QStringLiteral("The handler did not reply"), {}}));
  }

  void deliver(MethodResult result) {
    auto c = core.lock();
    if (!c || !onReply) return;
    c->post([cb = std::move(onReply), result = std::move(result)] { cb(result); });
  }
};

}  // namespace detail

void MethodReply::reply(MethodResult result) const {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->deliver(std::move(result));
}

bool MethodReply::isAnswered() const { return !state_ || state_->answered.load(); }

namespace {

void postEvent(const std::shared_ptr<detail::SinkState>& s,
               std::function<void(detail::MessengerCore&, const EventCallbacks&)> deliver) {
  auto c = s->core.lock();
  if (!c) return;
  std::weak_ptr<detail::MessengerCore> weak = c;
  c->post([weak, channel = s->channel, id = s->id, deliver = std::move(deliver)] {
    auto core = weak.lock();
    if (!core) return;
    if (auto callbacks = core->callbacksOf(channel, id)) deliver(*core, *callbacks);
  });
}

}  // namespace

void EventSink::success(const QVariant& event) const {
  if (!state_ || state_->ended) return;
  postEvent(state_, [event](detail::MessengerCore&, const EventCallbacks& cb) {
    if (cb.onEvent) cb.onEvent(event);
  });
}

void EventSink::error(const QString& code, const QString& message, const QVariant& details) const {
  if (!state_ || state_->ended) return;
  ChannelError e{code, message, details};
  postEvent(state_, [e](detail::MessengerCore&, const EventCallbacks& cb) {
    if (cb.onError) cb.onError(e);
  });
}

void EventSink::endOfStream() const {
  if (!state_ || state_->ended.exchange(true)) return;
  postEvent(state_, [channel = state_->channel, id = state_->id](detail::MessengerCore& core, const EventCallbacks& cb) {
    {
      std::unique_lock lock(core.mutex);
      auto it = core.listeners.find(channel);
      if (it == core.listeners.end() || it->second.id != id) return;
      auto ended = core.listeners.extract(it);  // destroyed after the lock is released
      lock.unlock();
    }
    if (cb.onDone) cb.onDone();
  });
}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : core_(std::move(other.core_)), channel_(std::move(other.channel_)), id_(std::exchange(other.id_, 0)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    cancel();
    core_ = std::move(other.core_);
    channel_ = std::move(other.channel_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

EventSubscription::~EventSubscription() { cancel(); }

void EventSubscription::cancel() {
  const std::uint64_t id = std::exchange(id_, 0);
  auto core = core_.lock();
  if (!core || id == 0) return;
  detail::MessengerCore::Listener removed;
  {
    std::lock_guard lock(core->mutex);
    auto it = core->listeners.find(channel_);
    if (it == core->listeners.end() || it->second.id != id) return;
    removed = std::move(it->second);
    core->listeners.erase(it);
  }
  if (removed.listening) {
    std::weak_ptr<detail::MessengerCore> weak = core;
    core->post([weak, channel = channel_, arguments = removed.arguments] {
      if (auto c = weak.lock()) c->cancelOnHandler(channel, arguments);
    });
  }
}

bool EventSubscription::isActive() const {
  auto core = core_.lock();
  if (!core || id_ == 0) return false;
  std::lock_guard lock(core->mutex);
  auto it = core->listeners.find(channel_);
  return it != core->listeners.end() && it->second.id == id_;
}

Messenger::Messenger(QObject* parent) : QObject(parent), core_(std::make_shared<detail::MessengerCore>()) {
  core_->receiver = this;
}

Messenger::~Messenger() {
  decltype(core_->handlers) handlers;
  decltype(core_->streamHandlers) streams;
  decltype(core_->listeners) listeners;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver = nullptr;
    handlers.swap(core_->handlers);
    streams.swap(core_->streamHandlers);
    listeners.swap(core_->listeners);
  }
  // The callbacks die here, outside the lock: their destructors may answer calls.
}

void Messenger::post(std::function<void()> fn) { core_->post(std::move(fn)); }

void Messenger::setMethodCallHandler(MessengerSide side, const QString& channel, MethodCallHandler handler) {
  MethodCallHandler previous;  // dies after the lock is released
  std::lock_guard lock(core_->mutex);
  auto& slot = core_->handlers[std::make_pair(side, channel)];
  previous = std::move(slot);
  if (handler) slot = std::move(handler);
  else core_->handlers.erase(std::make_pair(side, channel));
}

void Messenger::invokeMethod(MessengerSide caller, const QString& channel, const QString& method,
                             const QVariant& arguments, ReplyCallback onReply) {
  post([this, caller, channel, call = MethodCall{method, arguments}, onReply = std::move(onReply)]() mutable {
    dispatchCall(caller, std::move(channel), std::move(call), std::move(onReply));
  });
}

void Messenger::dispatchCall(MessengerSide caller, QString channel, MethodCall call, ReplyCallback onReply) {
  auto state = std::make_shared<detail::ReplyState>();
  state->core = core_;
  state->onReply = std::move(onReply);
  MethodReply reply(state);
  state.reset();

  MethodCallHandler handler;
  {
    std::lock_guard lock(core_->mutex);
    auto it = core_->handlers.find({otherSide(caller), channel});
    if (it != core_->handlers.end()) handler = it->second;
  }
  if (!handler) {
    reply.notImplemented();
    return;
  }
  try {
    handler(call, reply);
  } catch (...) {
    const auto error = std::current_exception();
    async::reportUnhandledError(error, "method handler " + channel.toStdString() + "#" + call.method.toStdString());
    reply.error(QStringLiteral("handler_exception"), QString::fromStdString(async::describeException(error)));
  }
}

void Messenger::setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler) {
  std::shared_ptr<StreamHandler> previous;
  {
    std::lock_guard lock(core_->mutex);
    auto& slot = core_->streamHandlers[channel];
    previous = std::move(slot);
    if (handler) slot = std::move(handler);
    else core_->streamHandlers.erase(channel);
  }
}

EventSubscription Messenger::listen(const QString& channel, const QVariant& arguments, EventCallbacks callbacks) {
  std::uint64_t id = 0;
  std::optional<detail::MessengerCore::Listener> replaced;
  {
    std::lock_guard lock(core_->mutex);
    id = core_->nextId++;
    if (auto it = core_->listeners.find(channel); it != core_->listeners.end()) replaced = std::move(it->second);
    core_->listeners[channel] = detail::MessengerCore::Listener{id, std::move(callbacks), arguments, false};
  }
  if (replaced && replaced->listening) {
    post([core = std::weak_ptr(core_), channel, arguments = replaced->arguments] {
      if (auto c = core.lock()) c->cancelOnHandler(channel, arguments);
    });
  }
  post([this, channel, id, arguments] { dispatchListen(channel, id, arguments); });
  return EventSubscription(core_, channel, id);
}

void Messenger::dispatchListen(QString channel, std::uint64_t id, QVariant arguments) {
  std::shared_ptr<StreamHandler> handler;
  std::optional<EventCallbacks> callbacks;
  {
    std::lock_guard lock(core_->mutex);
    auto it = core_->listeners.find(channel);
    if (it == core_->listeners.end() || it->second.id != id) return;  // cancelled before it started
    if (auto h = core_->streamHandlers.find(channel); h != core_->streamHandlers.end()) handler = h->second;
    if (handler) it->second.listening = true;
    else callbacks = it->second.callbacks;
  }
  if (!handler) {
    if (callbacks && callbacks->onError)
      callbacks->onError({QStringLiteral("no_stream_handler"), QStringLiteral("No stream handler for channel ") + channel, {}});
    return;
  }
  auto sink = std::make_shared<detail::SinkState>();
  sink->core = core_;
  sink->channel = channel;
  sink->id = id;
  std::optional<ChannelError> refused;
  try {
    refused = handler->onListen(arguments, EventSink(sink));
  } catch (...) {
    const auto error = std::current_exception();
    async::reportUnhandledError(error, "stream handler listen on " + channel.toStdString());
    refused = ChannelError{QStringLiteral("handler_exception"), QString::fromStdString(async::describeException(error)), {}};
  }
  if (refused) {
    if (auto cb = core_->callbacksOf(channel, id); cb && cb->onError) cb->onError(*refused);
  }
}

}  // namespace qirvo::platform
