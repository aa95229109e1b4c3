#include "app/l10n/message.h"

#include <nlohmann/json.hpp>

namespace qirvo::l10n {

std::optional<Message> Message::fromJson(const nlohmann::ordered_json& value) {
  if (value.is_string()) return Message(QString::fromStdString(value.get<std::string>()));
  if (!value.is_array() || value.empty()) return std::nullopt;
  QList<Piece> pieces;
  for (const auto& piece : value) {
    if (piece.is_string()) {
      pieces.append(QString::fromStdString(piece.get<std::string>()));
    } else if (piece.is_number_unsigned() && piece.get<unsigned>() >= 1 && piece.get<unsigned>() <= 9) {
      pieces.append(int(piece.get<unsigned>()));
    } else {
      return std::nullopt;
    }
  }
  return Message(std::move(pieces));
}

QList<int> Message::argumentSlots() const {
  QList<int> out;
  for (const Piece& piece : pieces_) {
    if (const int* slot = std::get_if<int>(&piece)) out.append(*slot);
  }
  return out;
}

QString Message::apply(const MessageArgs& args) const {
  if (!parameterised_) return std::get<QString>(pieces_.front());
  QString out;
  for (const Piece& piece : pieces_) {
    if (const int* slot = std::get_if<int>(&piece)) {
      if (*slot <= args.size()) out += args[*slot - 1].text();
    } else {
      out += std::get<QString>(piece);
    }
  }
  return out;
}

}  // namespace qirvo::l10n
