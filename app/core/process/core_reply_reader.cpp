/*
 * Reads the core's output lines and hands each on as a reply to its waiting request or as an
 * event. Small lines are parsed whole at once; for a large one only the envelope is read here, and
 * large data is decoded on a worker thread. While anything is queued, later events and awaited
 * replies queue behind it, so they take effect in order of arrival. An item being decoded stays at
 * the front until its result is in, so an empty queue also means that no decoding is under way.
 * Handlers may destroy the reader, which is why code that goes on after calling one first checks a
 * copy of alive_.
 */
#include "app/core/process/core_reply_reader.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "app/core/protocol/core_params.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::core {

namespace {

const QString kProcessTag = QStringLiteral("PROCESS");

// One thread for the data of every core: lines are decoded one at a time, in
// order, and never by more threads than this.
QThreadPool& decodeThread() {
  // The pool is shared by all readers, and the second static sets its size exactly once, before
  // the first caller gets it.
  static QThreadPool pool;
  [[maybe_unused]] static const bool configured = [] {
    pool.setMaxThreadCount(1);
    return true;
  }();
  return pool;
}

// Runs on the worker for a large line: nothing here may touch the reader.
detail::DecodedData decodeData(QByteArrayView line, const ReplyEnvelope& envelope, const CoreReplyDecoder& decode) {
  using Status = detail::DecodedData::Status;
  detail::DecodedData out;
  const QByteArrayView bytes = envelope.data(line);
  // onLine checks only the bytes around the data of a large line, so the data itself is checked
  // here.
  if (!bytes.isValidUtf8()) {
    out.status = Status::invalidUtf8;
    return out;
  }
  try {
    Json value;
    if (!bytes.isEmpty()) {
      // With exceptions turned off, a failed parse gives a discarded value, which leads to the
      // second attempt below instead of to the catch.
      value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
      if (value.is_discarded()) {
        // Not one value: the line read whole decides, and its error is the
        // line's own.
        ActionResult whole = decodeActionResultLine(line);
        // The whole line may name another request than the envelope did. The result then goes back
        // as `reread`, because looking up that request belongs to the reader's thread.
        if (whole.method != envelope.method || whole.id != envelope.id || whole.code != envelope.code) {
          out.status = Status::reread;
          out.line = std::move(whole);
          return out;
        }
        value = whole.data.json();
      }
    }
    // A request's decoder runs here too, so for queued data it runs on the worker and must not
    // rely on the reader's thread. What it throws makes the reply unreadable.
    if (decode) out.decoded = decode(std::move(value));
    else out.data = std::move(value);
  } catch (const std::exception& e) {
    out.status = Status::unreadable;
    out.error = shell::describeErrorForLog(e);
  }
  return out;
}

}  // namespace

CoreReplyReader::CoreReplyReader(CoreRequestTable& requests, Handlers handlers, qsizetype inlineDataBytes)
    : requests_(requests), handlers_(std::move(handlers)), inlineDataBytes_(inlineDataBytes) {
  // The watcher is also the context object, so the slot runs in the watcher's thread and goes away
  // with it.
  QObject::connect(&watcher_, &QFutureWatcherBase::finished, &watcher_, [this] { onDecoded(); });
}

// A decoding still under way finishes on its own; nobody hears of it.
CoreReplyReader::~CoreReplyReader() { *alive_ = false; }

void CoreReplyReader::onLine(QByteArrayView bytes, const QByteArray* holder) {
  // Only a line that may end in non-ASCII white space takes the detour through
  // QString's trimming.
  QByteArrayView utf8 = bytes.trimmed();
  QByteArray unicodeTrimmed;
  // trimmed() on bytes removes only ASCII white space. A no-break space at the end is C2 A0 in
  // UTF-8, so a last byte of 0x80 or more calls for the slower trimming, while a line from "{" to
  // "}" skips it.
  if (!utf8.isEmpty() && (static_cast<uchar>(utf8.front()) >= 0x80 || static_cast<uchar>(utf8.back()) >= 0x80)) {
    if (!bytes.isValidUtf8()) {
      dropInvalidUtf8(bytes.size());
      return;
    }
    unicodeTrimmed = QString::fromUtf8(utf8).trimmed().toUtf8();
    utf8 = unicodeTrimmed;
  }
  if (utf8.isEmpty()) return;
  // A small line costs one parse read whole, no more than its envelope would.
  if (utf8.size() <= inlineDataBytes_) {
    readWhole(utf8, bytes.size());
    return;
  }

  std::optional<ReplyEnvelope> envelope = readReplyEnvelope(utf8);
  // A getConfig reply becomes a Result record, which needs the line whole.
  if (!envelope || envelope->method == ActionMethod::getConfig) {
    readWhole(utf8, bytes.size());
    return;
  }
  if (!utf8.first(envelope->dataBegin).isValidUtf8() || !utf8.sliced(envelope->dataEnd).isValidUtf8()) {
    dropInvalidUtf8(bytes.size());
    return;
  }
  Item item;
  if (!envelope->id.empty()) {
    if (const CoreReplyDecoder* decode = requests_.awaiting(envelope->id)) {
      // The decoder is copied because the request may be gone from the table before the worker
      // gets to it.
      item.decode = *decode;
    } else if (envelope->dataAlone) {
      requests_.deliver(envelope->id, CoreReply(std::nullopt));  // takes a timed-out entry away
      return;
    } else {
      // Nobody waits for this id, but only the data tells whether the line
      // has another one.
      item.stranger = true;
    }
  }
  item.envelope = std::move(*envelope);
  item.lineBytes = bytes.size();
  // A long line can still have little data, which is decoded at once, but only when nothing queued
  // would be overtaken.
  if (queue_.empty() && item.envelope.dataEnd - item.envelope.dataBegin <= inlineDataBytes_) {
    apply(item, decodeData(utf8, item.envelope, item.decode));
    return;
  }
  // When the view lies inside the holder, the item shares the holder's buffer and notes the
  // offset, 2 for a line behind two spaces, instead of copying a large line. Text trimmed through
  // QString lies in a local buffer and has to be copied.
  if (holder && utf8.data() >= holder->constData() && utf8.data() + utf8.size() <= holder->constData() + holder->size()) {
    item.line = *holder;
    item.lineAt = utf8.data() - holder->constData();
  } else {
    item.line = utf8.toByteArray();
  }
  item.lineSize = utf8.size();
  enqueue(std::move(item));
}

void CoreReplyReader::readWhole(QByteArrayView utf8, qsizetype lineBytes) {
  const auto alive = alive_;
  if (!utf8.isValidUtf8()) {
    dropInvalidUtf8(lineBytes);
    // The undecodable handler may have destroyed the reader, so the waiting request is failed only
    // if it still lives.
    if (*alive) failRequestOf(utf8);
    return;
  }
  ActionResult result;
  try {
    result = decodeActionResultLine(utf8);
  } catch (const std::exception& e) {
    dropUnreadable(shell::describeErrorForLog(e));
    if (*alive) failRequestOf(utf8);
    return;
  }
  if (!result.id) return;  // matches nothing
  // A reply nobody waits for is settled at once, even past a filled queue; an event has an empty
  // id and goes on.
  if (!result.id->empty() && !requests_.awaiting(*result.id)) {
    requests_.deliver(*result.id, CoreReply(std::nullopt));  // takes a timed-out entry away
    return;
  }
  // The line is parsed already, but it may not overtake lines that are still being decoded.
  if (queue_.empty()) {
    applyParsed(std::move(result));
    return;
  }
  Item item;
  item.parsed = std::move(result);
  enqueue(std::move(item));
}

void CoreReplyReader::whenCaughtUp(std::function<void()> fn) {
  // With nothing queued the callback runs before this call returns; otherwise it takes its place
  // in the queue and runs after the lines ahead of it.
  if (queue_.empty()) {
    fn();
    return;
  }
  Item item;
  item.caughtUp = std::move(fn);
  enqueue(std::move(item));
}

void CoreReplyReader::enqueue(Item item) {
  queue_.push_back(std::move(item));
  pump();
}

void CoreReplyReader::pump() {
  const auto alive = alive_;
  while (!decoding_ && !queue_.empty()) {
    Item& front = queue_.front();
    if (front.caughtUp || front.parsed) {
      // The item leaves the queue before its callback runs, since the callback may add lines or
      // destroy the reader.
      Item item = std::move(front);
      queue_.pop_front();
      if (item.caughtUp) item.caughtUp();
      else applyParsed(std::move(*item.parsed));
      if (!*alive) return;
      continue;
    }
    decoding_ = true;
    // The line is moved to the worker, but the envelope and the decoder are copied, because
    // apply() needs them from the front item afterwards.
    watcher_.setFuture(QtConcurrent::run(&decodeThread(), [line = std::move(front.line), at = front.lineAt,
                                                           size = front.lineSize, envelope = front.envelope,
                                                           decode = front.decode] {
      return decodeData(QByteArrayView(line.constData() + at, size), envelope, decode);
    }));
  }
}

void CoreReplyReader::onDecoded() {
  // The flag is cleared and the front item removed before the result is applied, so a handler that
  // feeds in more lines finds the queue in order.
  decoding_ = false;
  Item item = std::move(queue_.front());
  queue_.pop_front();
  detail::DecodedData decoded;
  try {
    // takeResult rethrows what escaped on the worker; it is treated as an unreadable reply, so the
    // request still gets an answer.
    decoded = watcher_.future().takeResult();
  } catch (const std::exception& e) {
    decoded.status = detail::DecodedData::Status::unreadable;
    decoded.error = shell::describeErrorForLog(e);
  }
  const auto alive = alive_;
  apply(item, std::move(decoded));
  if (*alive) pump();
}

void CoreReplyReader::apply(const Item& item, detail::DecodedData&& decoded) {
  using Status = detail::DecodedData::Status;
  switch (decoded.status) {
    case Status::invalidUtf8: {
      const auto alive = alive_;
      dropInvalidUtf8(item.lineBytes);
      // For a stranger no request was waiting when the line came, so only the drop is reported.
      if (*alive && !item.stranger) failRequest(item.envelope.id);
      return;
    }
    case Status::unreadable: {
      const auto alive = alive_;
      dropUnreadable(decoded.error);
      if (*alive && !item.stranger) failRequest(item.envelope.id);
      return;
    }
    case Status::reread:
      applyParsed(std::move(*decoded.line));
      return;
    case Status::ok:
      break;
  }
  if (item.envelope.id.empty()) {
    dispatchEvent(decoded.data);
    return;
  }
  if (item.stranger) {
    requests_.deliver(item.envelope.id, CoreReply(std::nullopt));
    return;
  }
  requests_.deliver(item.envelope.id,
                    item.decode ? CoreReply::decodedReply(std::move(decoded.decoded)) : CoreReply(std::move(decoded.data)));
}

// A line read whole, taken as it always was: the Result record of a getConfig
// reply, the request's decoder run here.
void CoreReplyReader::applyParsed(ActionResult&& result) {
  if (!result.id) return;  // matches nothing
  if (result.id->empty()) {
    dispatchEvent(result.data.json());
    return;
  }
  const CoreReplyDecoder* waiting = requests_.awaiting(*result.id);
  if (!waiting) {
    requests_.deliver(*result.id, CoreReply(std::nullopt));
    return;
  }
  // Copied, because the table entry the pointer leads to may go away while the reply is handled.
  const CoreReplyDecoder decode = *waiting;
  Json value = result.data.json();
  if (result.method == ActionMethod::getConfig) {
    // An error reply keeps a string as it is and turns other data into JSON text: "bad file" stays
    // bad file, while {"a":1} becomes the text {"a":1}.
    const auto r = result.code == ResultType::success
                       ? Result<records::OpenJson>::success(result.data)
                       : Result<records::OpenJson>::error(value.is_string() ? value.get<std::string>() : value.dump());
    value = r.toJson();
  }
  // A request without a decoder gets the JSON value itself.
  if (!decode) {
    requests_.deliver(*result.id, CoreReply(std::move(value)));
    return;
  }
  std::any decoded;
  try {
    decoded = decode(std::move(value));
  } catch (const std::exception& e) {
    const auto alive = alive_;
    dropUnreadable(shell::describeErrorForLog(e));
    if (*alive) failRequest(*result.id);
    return;
  }
  requests_.deliver(*result.id, CoreReply::decodedReply(std::move(decoded)));
}

void CoreReplyReader::dispatchEvent(const Json& data) {
  std::optional<CoreEvent> event;
  try {
    event = CoreEvent::fromJson(data);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Failed to decode core event: ") + shell::describeErrorForLog(e));
    // Copied before the call, as the handler may destroy the reader and its handlers_ along with
    // it.
    const auto undecodable = handlers_.undecodable;
    if (undecodable) undecodable(QStringLiteral("event: ") + shell::describeErrorForLog(e));
    return;
  }
  // A copy: the handler may end this reader.
  const auto handler = handlers_.event;
  if (handler) handler(std::move(*event));
}

void CoreReplyReader::failRequest(const std::string& id) {
  // The waiting request is told that its reply could not be decoded, so it need not wait for its
  // time-out. An empty id belongs to an event and has nobody to tell.
  if (!id.empty()) requests_.deliver(id, CoreReply(CoreNoReply::undecodable));
}

// A line that does not read may still name a request that waits for it.
void CoreReplyReader::failRequestOf(QByteArrayView line) {
  if (const auto envelope = readReplyEnvelope(line); envelope && requests_.awaiting(envelope->id))
    failRequest(envelope->id);
}

void CoreReplyReader::dropInvalidUtf8(qsizetype lineBytes) {
  shell::appLogger().tagWarn(kProcessTag, QStringLiteral("Dropped core output line that is not valid UTF-8 (") +
                                              QString::number(lineBytes) + QStringLiteral(" bytes)"));
  // The handler is called last, on a copy, because the reader may be gone when it returns; callers
  // check alive_ before they go on.
  const auto undecodable = handlers_.undecodable;
  if (undecodable) undecodable(QStringLiteral("invalid UTF-8"));
}

void CoreReplyReader::dropUnreadable(const QString& error) {
  shell::appLogger().tagInfo(kProcessTag, QStringLiteral("Failed to parse response: ") + error);
  const auto undecodable = handlers_.undecodable;
  if (undecodable) undecodable(error);
}

}  // namespace qirvo::core
