#include "app/services/models/anti_lost_input.h"

namespace qirvo::services {

std::string AntiLostInput::toString() const {
  std::string out = std::string(kTypeName) + "(type: " + type + ", data: ";
  records::appendText(out, data);
  return out + ")";
}

Json AntiLostInput::toJson() const { return Json{{"type", type}, {"data", records::toJson(data)}}; }

AntiLostInput AntiLostInput::fromJson(const Json& j) {
  if (!j.is_object()) throw records::DecodeError(std::string(kTypeName) + ": expected an object, got " + j.type_name());
  AntiLostInput out;
  const auto member = [&j](const char* key) -> const Json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  try {
    if (const Json* t = member("type")) out.type = records::fromJson<std::string>(*t);
  } catch (const records::DecodeError& e) {
    throw records::DecodeError(std::string(kTypeName) + ".type: " + e.what());
  }
  try {
    if (const Json* d = member("data")) out.data = records::fromJson<records::Map<std::string, records::OpenJson>>(*d);
  } catch (const records::DecodeError& e) {
    throw records::DecodeError(std::string(kTypeName) + ".data: " + e.what());
  }
  return out;
}

QVariantMap AntiLostInput::toVariant() const {
  return {{QStringLiteral("type"), QString::fromStdString(type)}, {QStringLiteral("data"), records::toVariant(data)}};
}

}  // namespace qirvo::services
