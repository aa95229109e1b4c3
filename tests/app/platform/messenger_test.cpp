#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

#include "tests/support/async_probe.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qirvo::platform;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

namespace {

const QString kStorage = QStringLiteral("org.qirvo.vpn/secure_storage");
const QString kNetwork = QStringLiteral("org.qirvo.vpn/network");

bool onUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Calls on the app side and waits (on the event loop) for the outcome.
template <typename F>
auto callAndWait(F&& call) {
  auto probe = startProbe(call());
  EXPECT_TRUE(spinUntil([&] { return probe.done(); }));
  return probe;
}

}  // namespace

TEST(MessengerTest, MethodCallRoundTripWithAsynchronousReply) {
  Messenger messenger;
  MethodChannel host(messenger, MessengerSide::Host, kStorage);
  MethodChannel app(messenger, MessengerSide::App, kStorage);
  std::vector<QString> seen;
  host.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    seen.push_back(call.method);
    if (call.method == "read") reply.success(call.arguments.toMap().value("key").toString() + "=stored");
    else reply.success();
  });

  bool replied = false;
  app.invokeMethod("read", QVariantMap{{"key", "config"}}, [&](const MethodResult& r) {
    EXPECT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value().toString(), "config=stored");
    replied = true;
  });
  EXPECT_TRUE(seen.empty());  // nothing runs inside invokeMethod
  EXPECT_FALSE(replied);
  ASSERT_TRUE(spinUntil([&] { return replied; }));

  auto p = callAndWait([&] { return app.invoke("write", QVariantMap{{"key", "k"}, {"value", "v"}}); });
  ASSERT_TRUE(p.succeeded());
  EXPECT_TRUE(p.value().isNull());
  EXPECT_EQ(seen, (std::vector<QString>{"read", "write"}));
}

TEST(MessengerTest, ErrorRepliesUnknownChannelsAndNotImplemented) {
  Messenger messenger;
  MethodChannel host(messenger, MessengerSide::Host, kStorage);
  host.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
    if (call.method == "write")
      reply.error("MAC_ENCRYPTED_SECURE_STORAGE", "Missing required argument: value.", QVariantMap{{"arg", "value"}});
    else reply.notImplemented();
  });
  MethodChannel app(messenger, MessengerSide::App, kStorage);

  auto failed = callAndWait([&] { return app.invoke("write", QVariantMap{{"key", "k"}}); });
  ASSERT_TRUE(failed.failed<ChannelException>());
  try {
    std::rethrow_exception(failed.error());
  } catch (const ChannelException& e) {
    EXPECT_EQ(e.code(), "MAC_ENCRYPTED_SECURE_STORAGE");
    EXPECT_EQ(e.error().message, "Missing required argument: value.");
    EXPECT_EQ(e.error().details.toMap().value("arg").toString(), "value");
    EXPECT_STREQ(e.what(),
                 "ChannelError(MAC_ENCRYPTED_SECURE_STORAGE, Missing required argument: value., {\"arg\":\"value\"})");
  }

  EXPECT_TRUE(callAndWait([&] { return app.invoke("Read"); }).failed<NotImplementedException>());
  MethodChannel nowhere(messenger, MessengerSide::App, "launch_at_startup");
  EXPECT_TRUE(callAndWait([&] { return nowhere.invoke("launchAtStartupIsEnabled"); }).failed<NotImplementedException>());
  // The host's handler is not the app's: calls from the host find no handler yet.
  EXPECT_TRUE(callAndWait([&] { return host.invoke("logSlowOperation"); }).failed<NotImplementedException>());
  host.setMethodCallHandler({});
  EXPECT_TRUE(callAndWait([&] { return app.invoke("write"); }).failed<NotImplementedException>());
}

TEST(MessengerTest, ReplyFromAWorkerThreadArrivesOnTheUiThread) {
  Messenger messenger;
  MethodChannel host(messenger, MessengerSide::Host, kStorage);
  std::vector<std::thread> workers;
  host.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    workers.emplace_back([reply, n = call.arguments.toInt()] { reply.success(n * 2); });
  });
  MethodChannel app(messenger, MessengerSide::App, kStorage);
  std::vector<int> results;
  bool allOnUi = true;
  for (int i = 1; i <= 20; ++i) {
    app.invokeMethod("read", i, [&](const MethodResult& r) {
      allOnUi = allOnUi && onUiThread();
      results.push_back(r.value().toInt());
    });
  }
  ASSERT_TRUE(spinUntil([&] { return results.size() == 20; }));
  for (auto& w : workers) w.join();
  EXPECT_TRUE(allOnUi);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results.front(), 2);
  EXPECT_EQ(results.back(), 40);
}

TEST(MessengerTest, EachCallGetsExactlyOneReply) {
  Messenger messenger;
  MethodChannel host(messenger, MessengerSide::Host, kStorage);
  host.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
    if (call.method == "twice") {
      reply.success(1);
      reply.success(2);
    } else if (call.method == "throws") {
      throw std::runtime_error("storage exploded");
    }
    // "dropped": the reply goes out of scope unanswered
  });
  qirvo::async::ScopedErrorSink quiet{[](std::exception_ptr, const std::string&) {}};
  MethodChannel app(messenger, MessengerSide::App, kStorage);
  std::vector<std::string> got;
  auto record = [&](const MethodResult& r) {
    got.push_back(r.isSuccess() ? "value " + r.value().toString().toStdString() : r.error().code.toStdString());
  };
  app.invokeMethod("twice", {}, record);
  app.invokeMethod("dropped", {}, record);
  app.invokeMethod("throws", {}, record);
  ASSERT_TRUE(spinUntil([&] { return got.size() >= 3; }));
  spinUntil([] { return false; }, std::chrono::milliseconds(10));
  EXPECT_EQ(got, (std::vector<std::string>{"value 1", "no_reply", "handler_exception"}));
}

// The host's storage queue posts a call into the app, then its reply: the app sees
// them in that order.
TEST(MessengerTest, HostCallsIntoTheAppKeepTheirOrderWithReplies) {
  Messenger messenger;
  MethodChannel host(messenger, MessengerSide::Host, kStorage);
  MethodChannel app(messenger, MessengerSide::App, kStorage);
  std::vector<QString> order;
  app.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    order.push_back(call.method);
    reply.success();
  });
  host.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    host.invokeMethod("logAutoRepaired", QVariantMap{{"reason", "bad tag"}, {"archived", true}});
    host.invokeMethod("logSlowOperation", QVariantMap{{"method", "read"}});
    reply.success();
  });
  bool replied = false;
  app.invokeMethod("read", QVariantMap{{"key", "k"}}, [&](const MethodResult&) {
    order.push_back("reply");
    replied = true;
  });
  ASSERT_TRUE(spinUntil([&] { return replied; }));
  EXPECT_EQ(order, (std::vector<QString>{"logAutoRepaired", "logSlowOperation", "reply"}));
}

namespace {

struct RecordingStreamHandler : StreamHandler {
  std::optional<EventSink> sink;
  std::vector<QString> calls;
  std::optional<ChannelError> refuse;
  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink s) override {
    calls.push_back("listen " + arguments.toString());
    if (refuse) return refuse;
    sink = s;
    return std::nullopt;
  }
  std::optional<ChannelError> onCancel(const QVariant& arguments) override {
    calls.push_back("cancel " + arguments.toString());
    sink.reset();
    return std::nullopt;
  }
};

struct Received {
  std::vector<QString> items;
  bool allOnUi = true;
  EventCallbacks callbacks() {
    return {.onEvent = [this](const QVariant& v) { add("event " + v.toString()); },
            .onError = [this](const ChannelError& e) { add("error " + e.code); },
            .onDone = [this] { add("done"); }};
  }
  void add(QString s) {
    allOnUi = allOnUi && onUiThread();
    items.push_back(std::move(s));
  }
};

}  // namespace

TEST(MessengerTest, EventStreamDeliversEventsErrorsAndItsEnd) {
  Messenger messenger;
  auto handler = std::make_shared<RecordingStreamHandler>();
  EventChannel channel(messenger, kNetwork);
  channel.setStreamHandler(handler);
  Received got;
  auto sub = channel.listen(got.callbacks(), "args");
  ASSERT_TRUE(spinUntil([&] { return handler->sink.has_value(); }));
  EXPECT_EQ(handler->calls, std::vector<QString>{"listen args"});

  handler->sink->success(true);
  std::thread worker([sink = *handler->sink] {
    sink.error("SCDynamicStoreUnavailable", "Unable to create SCDynamicStore");
    sink.success("from worker");
  });
  worker.join();
  handler->sink->endOfStream();
  handler->sink->success("after the end");
  ASSERT_TRUE(spinUntil([&] { return got.items.size() >= 4; }));
  spinUntil([] { return false; }, std::chrono::milliseconds(10));
  EXPECT_EQ(got.items, (std::vector<QString>{"event true", "error SCDynamicStoreUnavailable", "event from worker",
                                             "done"}));
  EXPECT_TRUE(got.allOnUi);
  EXPECT_FALSE(sub.isActive());
}

TEST(MessengerTest, CancelStopsEventsAndListeningAgainWorks) {
  Messenger messenger;
  auto handler = std::make_shared<RecordingStreamHandler>();
  EventChannel channel(messenger, kNetwork);
  channel.setStreamHandler(handler);
  Received got;
  auto sub = channel.listen(got.callbacks());
  ASSERT_TRUE(spinUntil([&] { return handler->sink.has_value(); }));
  const EventSink oldSink = *handler->sink;
  oldSink.success(1);
  sub.cancel();  // the event already sent is not delivered after cancel
  EXPECT_FALSE(sub.isActive());
  ASSERT_TRUE(spinUntil([&] { return handler->calls.size() == 2; }));
  EXPECT_EQ(handler->calls.back(), "cancel ");

  {
    auto again = channel.listen(got.callbacks());
    ASSERT_TRUE(spinUntil([&] { return handler->sink.has_value(); }));
    oldSink.success("stale sink");
    handler->sink->success(2);
    ASSERT_TRUE(spinUntil([&] { return !got.items.empty(); }));
  }  // destroying the subscription cancels it
  ASSERT_TRUE(spinUntil([&] { return handler->calls.size() == 4; }));
  EXPECT_EQ(got.items, std::vector<QString>{"event 2"});
}

TEST(MessengerTest, RefusedListenAndMissingStreamHandlerGiveAnErrorEvent) {
  Messenger messenger;
  EventChannel channel(messenger, kNetwork);
  Received none;
  auto sub = channel.listen(none.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !none.items.empty(); }));
  EXPECT_EQ(none.items, std::vector<QString>{"error no_stream_handler"});

  auto handler = std::make_shared<RecordingStreamHandler>();
  handler->refuse = ChannelError{"SCDynamicStoreUnavailable", "Unable to create SCDynamicStore", {}};
  channel.setStreamHandler(handler);
  Received refused;
  auto sub2 = channel.listen(refused.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !refused.items.empty(); }));
  EXPECT_EQ(refused.items, std::vector<QString>{"error SCDynamicStoreUnavailable"});
  EXPECT_TRUE(sub2.isActive());  // an error does not end the stream
}

TEST(MessengerTest, RepliesAfterTheMessengerIsGoneAreDropped) {
  std::optional<MethodReply> kept;
  bool replied = false;
  {
    Messenger messenger;
    MethodChannel host(messenger, MessengerSide::Host, kStorage);
    host.setMethodCallHandler([&](const MethodCall&, MethodReply reply) { kept = reply; });
    MethodChannel(messenger, MessengerSide::App, kStorage).invokeMethod("read", {}, [&](const MethodResult&) {
      replied = true;
    });
    ASSERT_TRUE(spinUntil([&] { return kept.has_value(); }));
  }
  kept->success(1);
  kept.reset();
  spinUntil([] { return false; }, std::chrono::milliseconds(10));
  EXPECT_FALSE(replied);
}
