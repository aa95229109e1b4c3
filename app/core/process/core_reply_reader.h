#pragma once
// CoreReplyReader: the stdout lines of one core process turned into replies and
// events. On the thread that gives it the lines (the UI thread) it reads only
// each line's envelope; a large data value is decoded on one worker thread,
// together with whatever the waiting request makes of it, and handed back
// whole. Lines take effect in the order they came: a line behind one that is
// being decoded waits for it, so replies and events keep their order. A reply
// that nobody waits for is dropped; its data is decoded only when nothing else
// tells whether the line is what its envelope says.
#include <QByteArray>
#include <QByteArrayView>
#include <QFutureWatcher>
#include <QString>
#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/process/core_request_table.h"
#include "app/core/protocol/core_envelope.h"

namespace qirvo::core {

namespace detail {
// What the decoding of one line's data gives back.
struct DecodedData {
  enum class Status { ok, invalidUtf8, unreadable, reread };
  Status status = Status::ok;
  Json data;                         // ok, for a line without a decoder
  std::any decoded;                  // ok, what the request's decoder made of the data
  QString error;                     // unreadable
  std::optional<ActionResult> line;  // reread: the line read whole routes elsewhere
};
}  // namespace detail

class CoreReplyReader {
 public:
  struct Handlers {
    std::function<void(CoreEvent)> event;
    // A line that could not be read, and why (for the crash records).
    std::function<void(const QString&)> undecodable;
  };
  // A line up to this size is read whole at once, and data up to it decoded at
  // once when no line waits before it: less work than the trip to the worker
  // and back.
  static constexpr qsizetype kInlineDataBytes = 16 * 1024;

  CoreReplyReader(CoreRequestTable& requests, Handlers handlers, qsizetype inlineDataBytes = kInlineDataBytes);
  ~CoreReplyReader();
  CoreReplyReader(const CoreReplyReader&) = delete;
  CoreReplyReader& operator=(const CoreReplyReader&) = delete;

  // One stdout line; its bytes are needed only during the call. `holder`, when
  // given, holds them: a line kept for the worker then shares its bytes rather
  // than copying them.
  void onLine(QByteArrayView bytes, const QByteArray* holder = nullptr);
  // Runs `fn` once every line given so far has taken effect; at once when none waits.
  void whenCaughtUp(std::function<void()> fn);
  // Lines (and calls of whenCaughtUp) that wait to take effect.
  std::size_t backlog() const { return queue_.size(); }

 private:
  struct Item {
    ReplyEnvelope envelope;
    CoreReplyDecoder decode;
    qsizetype lineBytes = 0;
    bool stranger = false;                 // nobody waits for its id
    QByteArray line;                       // holds the line while its data waits to be decoded
    qsizetype lineAt = 0;                  // where in `line` the line is, and its size
    qsizetype lineSize = 0;
    std::optional<ActionResult> parsed;    // a line read whole, waiting for its turn
    std::function<void()> caughtUp;        // a whenCaughtUp call
  };

  void readWhole(QByteArrayView utf8, qsizetype lineBytes);
  void enqueue(Item item);
  void pump();
  void onDecoded();
  void apply(const Item& item, detail::DecodedData&& decoded);
  void applyParsed(ActionResult&& result);
  void dispatchEvent(const Json& data);
  void failRequest(const std::string& id);
  void failRequestOf(QByteArrayView line);
  void dropInvalidUtf8(qsizetype lineBytes);
  void dropUnreadable(const QString& error);

  CoreRequestTable& requests_;
  Handlers handlers_;
  qsizetype inlineDataBytes_;
  std::deque<Item> queue_;
  bool decoding_ = false;
  QFutureWatcher<detail::DecodedData> watcher_;
  // False once this object is gone: a handler may end it while it runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::core
