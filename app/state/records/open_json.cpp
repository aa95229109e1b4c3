#include "app/state/records/open_json.h"

#include <cmath>

#include <QVariantList>
#include <QVariantMap>

namespace qirvo::records {

namespace {

const Json& nullJson() {
  static const Json n;
  return n;
}

bool numberEqual(const Json& a, const Json& b) {
  // As exact whole values when they are ones, so 1, 1u and 1.0 agree.
  const auto x = jsonAsWhole(a), y = jsonAsWhole(b);
  if (x && y) return *x == *y;
  if (x.has_value() != y.has_value()) return false;  // a whole value never equals a fractional one
  return realEqual(a.get<double>(), b.get<double>());
}

}  // namespace

OpenJson::OpenJson(Json value) {
  if (!value.is_null()) value_ = std::make_shared<const Json>(std::move(value));
}

const Json& OpenJson::json() const {
  return value_ ? *value_ : nullJson();
}

bool jsonDeepEqual(const Json& a, const Json& b) {
  if (&a == &b) return true;
  if (a.is_number() && b.is_number()) return numberEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !jsonDeepEqual(it.value(), *other)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!jsonDeepEqual(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

std::size_t jsonDeepHash(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return kNullHash;
    case Json::value_t::boolean:
      return ValueTraits<bool>::hash(v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      if (auto whole = jsonAsWhole(v)) return std::hash<long long>{}(*whole);
      return realHash(v.get<double>());
    }
    case Json::value_t::string:
      return std::hash<std::string>{}(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t h = 0x6c697374ULL;
      for (const auto& e : v) h = mixHash(h, jsonDeepHash(e));
      return h;
    }
    case Json::value_t::object: {
      std::size_t sum = 0;
      for (auto it = v.begin(); it != v.end(); ++it)
        sum += mixHash(std::hash<std::string>{}(it.key()), jsonDeepHash(it.value()));
      return mixHash(0x6d6170ULL, sum);
    }
    case Json::value_t::binary:
      return std::hash<std::string>{}(v.dump());
  }
  return kNullHash;
}

void appendJsonText(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<long long>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendReal(out, v.get<double>());
      return;
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        appendJsonText(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += it.key();
        out += ": ";
        appendJsonText(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
      out += v.dump();
      return;
  }
}

QVariant jsonToVariant(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return QVariant::fromValue(v.get<qlonglong>());
    case Json::value_t::number_unsigned:
      return QVariant::fromValue(v.get<qulonglong>());
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string:
      return QString::fromStdString(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      QVariantList l;
      for (const auto& e : v) l.append(jsonToVariant(e));
      return l;
    }
    case Json::value_t::object: {
      QVariantMap m;
      for (auto it = v.begin(); it != v.end(); ++it) m.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
      return m;
    }
    default:
      return QVariant();
  }
}

}  // namespace qirvo::records
