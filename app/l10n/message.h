#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace qirvo::l10n {

// One argument of a parameterised message, kept as its text form: a number in
// decimal, a text unchanged.
class MessageArg {
 public:
  MessageArg(QString text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  MessageArg(const char* text) : text_(QString::fromUtf8(text)) {}
  MessageArg(std::string_view text) : text_(QString::fromUtf8(text.data(), qsizetype(text.size()))) {}
  MessageArg(const std::string& text) : MessageArg(std::string_view(text)) {}
  MessageArg(bool value) : text_(value ? QStringLiteral("true") : QStringLiteral("false")) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  MessageArg(T value) : text_(QString::number(value)) {}
  template <std::floating_point T>
  MessageArg(T value) : text_(QString::number(double(value), 'g', QLocale::FloatingPointShortest)) {}
  MessageArg(const QVariant& value) : text_(value.toString()) {}

  const QString& text() const { return text_; }

 private:
  QString text_;
};

using MessageArgs = QList<MessageArg>;

// A catalogue message: a fixed text, or literal pieces and argument slots in
// the order the language puts them.
class Message {
 public:
  using Piece = std::variant<QString, int>;  // literal, or 1-based argument slot

  explicit Message(QString text) : pieces_{Piece(std::move(text))}, parameterised_(false) {}
  explicit Message(QList<Piece> pieces) : pieces_(std::move(pieces)), parameterised_(true) {}

  // The catalogue form: a string, or an array of strings and slot numbers.
  // Gives nothing for any other shape.
  static std::optional<Message> fromJson(const nlohmann::ordered_json& value);

  bool isParameterised() const { return parameterised_; }
  const QList<Piece>& pieces() const { return pieces_; }
  // The slot numbers in the order they appear.
  QList<int> argumentSlots() const;

  // A simple message ignores the arguments; a missing argument reads as empty.
  QString apply(const MessageArgs& args = {}) const;

 private:
  QList<Piece> pieces_;
  bool parameterised_;
};

}  // namespace qirvo::l10n
