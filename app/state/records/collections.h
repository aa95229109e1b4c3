// Shared immutable collections for record fields. A record keeps the collection
// it was made with; copies of the record (and copy-with-changes) share it, so
// copying a record never copies its lists. Readers get a read-only view.
//
//   List<T>    ordered; equality and hash follow the order.
//   Set<T>     insertion order kept for printing and JSON; equality and hash
//              ignore order.
//   Map<K, V>  likewise, keyed by deep equality of K.
//   Map<K, V, MapOrder::kept>
//              a map whose order is part of its value (the core configuration's
//              hosts: the stored form keeps it, so the same entries moved are a
//              change); equality follows the order, the hash ignores it (equal
//              maps share their order anyway). Either kind converts to the
//              other, sharing the storage.
//
// "Changing" one makes a new collection: list.appended(x), map.with(k, v),
// map.without(k), set.with(x). Each such call copies the whole collection, so
// many edits in a row go through a builder instead, which copies once (on its
// first edit) and hands its storage to the new collection without a copy:
//
//   auto b = delays.toBuilder();                    // or Map<K, V>::Builder()
//   for (const Delay& d : batch) b.set(d.url, d.value);
//   Map<K, V> next = std::move(b).build();          // unedited: the same storage
//
// Equality tests identity of the storage first.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <QVariantList>
#include <QVariantMap>
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "app/state/records/value_traits.h"

namespace qirvo::records {

namespace detail {
// A builder's storage: the source collection's until the first edit, then a
// copy of its own, handed to the built collection without another copy.
template <class S>
class BuilderStorage {
 public:
  BuilderStorage() = default;
  explicit BuilderStorage(std::shared_ptr<const S> from) : from_(std::move(from)) {}
  const S& view(const S& empty) const { return own_ ? *own_ : (from_ ? *from_ : empty); }
  S& edit() {
    if (!own_) own_.emplace(from_ ? *from_ : S());
    return *own_;
  }
  std::shared_ptr<const S> release() {
    if (!own_) return std::move(from_);
    auto built = std::make_shared<const S>(std::move(*own_));
    own_.reset();
    return built;
  }

 private:
  std::shared_ptr<const S> from_;
  std::optional<S> own_;
};
}  // namespace detail

template <class T>
class List {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  List() = default;
  List(std::initializer_list<T> items) : items_(std::make_shared<const std::vector<T>>(items)) {}
  explicit List(std::vector<T> items) : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& front() const { return items_->front(); }
  const T& back() const { return items_->back(); }
  const_iterator begin() const { return items_ ? items_->begin() : empty_().begin(); }
  const_iterator end() const { return items_ ? items_->end() : empty_().end(); }
  const std::vector<T>& items() const { return items_ ? *items_ : empty_(); }
  std::vector<T> toVector() const { return items(); }
  bool sharesStorageWith(const List& other) const { return items_ == other.items_; }

  List appended(T item) const {
    std::vector<T> v = items();
    v.push_back(std::move(item));
    return List(std::move(v));
  }

  class Builder {
   public:
    Builder() = default;
    explicit Builder(const List& from) : storage_(from.items_) {}
    std::size_t size() const { return storage_.view(empty_()).size(); }
    const T& operator[](std::size_t i) const { return storage_.view(empty_())[i]; }
    Builder& push_back(T item) {
      storage_.edit().push_back(std::move(item));
      return *this;
    }
    Builder& set(std::size_t i, T item) {
      storage_.edit()[i] = std::move(item);
      return *this;
    }
    Builder& reserve(std::size_t n) {
      storage_.edit().reserve(n);
      return *this;
    }
    List build() && {
      List out;
      out.items_ = storage_.release();
      return out;
    }

   private:
    detail::BuilderStorage<std::vector<T>> storage_;
  };
  Builder toBuilder() const { return Builder(*this); }

 private:
  static const std::vector<T>& empty_() {
    static const std::vector<T> e;
    return e;
  }
  std::shared_ptr<const std::vector<T>> items_;
};

template <class T>
class Set {
 public:
  using Storage = tsl::ordered_set<T, DeepHash<T>, DeepEq<T>>;
  using value_type = T;
  using const_iterator = typename Storage::const_iterator;

  Set() = default;
  Set(std::initializer_list<T> items) : items_(std::make_shared<const Storage>(items)) {}
  explicit Set(const std::vector<T>& items) : items_(std::make_shared<const Storage>(items.begin(), items.end())) {}
  explicit Set(Storage items) : items_(std::make_shared<const Storage>(std::move(items))) {}

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  bool contains(const T& v) const { return items_ && items_->find(v) != items_->end(); }
  const_iterator begin() const { return items_ ? items_->begin() : empty_().begin(); }
  const_iterator end() const { return items_ ? items_->end() : empty_().end(); }
  bool sharesStorageWith(const Set& other) const { return items_ == other.items_; }

  Set with(T item) const {
    Storage s = items_ ? *items_ : Storage();
    s.insert(std::move(item));
    return Set(std::move(s));
  }
  Set without(const T& item) const {
    Storage s = items_ ? *items_ : Storage();
    s.erase(item);
    return Set(std::move(s));
  }

  class Builder {
   public:
    Builder() = default;
    explicit Builder(const Set& from) : storage_(from.items_) {}
    std::size_t size() const { return view().size(); }
    bool contains(const T& v) const { return view().find(v) != view().end(); }
    Builder& insert(T item) {
      storage_.edit().insert(std::move(item));
      return *this;
    }
    Builder& erase(const T& item) {
      if (contains(item)) storage_.edit().erase(item);
      return *this;
    }
    Set build() && {
      Set out;
      out.items_ = storage_.release();
      return out;
    }

   private:
    const Storage& view() const { return storage_.view(empty_()); }
    detail::BuilderStorage<Storage> storage_;
  };
  Builder toBuilder() const { return Builder(*this); }

 private:
  static const Storage& empty_() {
    static const Storage e;
    return e;
  }
  std::shared_ptr<const Storage> items_;
};

// Whether a map's equality counts the order of its entries.
enum class MapOrder { free, kept };

template <class K, class V, MapOrder O = MapOrder::free>
class Map {
 public:
  using Storage = tsl::ordered_map<K, V, DeepHash<K>, DeepEq<K>>;
  using const_iterator = typename Storage::const_iterator;

  Map() = default;
  Map(std::initializer_list<std::pair<K, V>> items) : items_(std::make_shared<const Storage>(items)) {}
  explicit Map(Storage items) : items_(std::make_shared<const Storage>(std::move(items))) {}
  template <MapOrder P>
    requires(P != O)
  Map(const Map<K, V, P>& other) : items_(other.items_) {}  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  bool contains(const K& k) const { return items_ && items_->find(k) != items_->end(); }
  const V* find(const K& k) const {
    if (!items_) return nullptr;
    auto it = items_->find(k);
    return it == items_->end() ? nullptr : &it->second;
  }
  const_iterator begin() const { return items_ ? items_->begin() : empty_().begin(); }
  const_iterator end() const { return items_ ? items_->end() : empty_().end(); }
  bool sharesStorageWith(const Map& other) const { return items_ == other.items_; }

  Map with(K key, V value) const {
    Storage s = items_ ? *items_ : Storage();
    s.insert_or_assign(std::move(key), std::move(value));
    return Map(std::move(s));
  }
  Map without(const K& key) const {
    Storage s = items_ ? *items_ : Storage();
    s.erase(key);
    return Map(std::move(s));
  }

  class Builder {
   public:
    Builder() = default;
    explicit Builder(const Map& from) : storage_(from.items_) {}
    std::size_t size() const { return view().size(); }
    bool contains(const K& k) const { return view().find(k) != view().end(); }
    const V* find(const K& k) const {
      auto it = view().find(k);
      return it == view().end() ? nullptr : &it->second;
    }
    Builder& set(K key, V value) {
      storage_.edit().insert_or_assign(std::move(key), std::move(value));
      return *this;
    }
    Builder& erase(const K& key) {
      if (contains(key)) storage_.edit().erase(key);
      return *this;
    }
    Map build() && {
      Map out;
      out.items_ = storage_.release();
      return out;
    }

   private:
    const Storage& view() const { return storage_.view(empty_()); }
    detail::BuilderStorage<Storage> storage_;
  };
  Builder toBuilder() const { return Builder(*this); }

 private:
  template <class, class, MapOrder>
  friend class Map;
  static const Storage& empty_() {
    static const Storage e;
    return e;
  }
  std::shared_ptr<const Storage> items_;
};

// ---- traits ------------------------------------------------------------------------
template <HasValueTraits T>
struct ValueTraits<List<T>> {
  static bool equal(const List<T>& a, const List<T>& b) {
    if (a.sharesStorageWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!ValueTraits<T>::equal(a[i], b[i])) return false;
    return true;
  }
  static std::size_t hash(const List<T>& v) {
    std::size_t h = 0x6c697374ULL;
    for (const T& e : v) h = mixHash(h, ValueTraits<T>::hash(e));
    return h;
  }
  static void text(std::string& out, const List<T>& v) {
    out += '[';
    bool first = true;
    for (const T& e : v) {
      if (!first) out += ", ";
      first = false;
      ValueTraits<T>::text(out, e);
    }
    out += ']';
  }
  static Json toJson(const List<T>& v)
    requires JsonMappable<T>
  {
    Json j = Json::array();
    for (const T& e : v) j.push_back(ValueTraits<T>::toJson(e));
    return j;
  }
  static List<T> fromJson(const Json& j)
    requires JsonMappable<T>
  {
    return from(j);
  }
  static List<T> fromJson(Json&& j)
    requires JsonMappable<T>
  {
    return from(j);
  }
  static constexpr bool movesFromJson = true;
  // J: const Json (read) or Json (elements moved out).
  template <class J>
  static List<T> from(J& j) {
    if (!j.is_array()) wrongType("a list", j);
    std::vector<T> items;
    items.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      try {
        if constexpr (std::is_const_v<J>)
          items.push_back(ValueTraits<T>::fromJson(j[i]));
        else
          items.push_back(decodeMoving<T>(std::move(j[i])));
      } catch (const DecodeError& e) {
        throw DecodeError("[" + std::to_string(i) + "]: " + e.what());
      }
    }
    return List<T>(std::move(items));
  }
  static QVariant toVariant(const List<T>& v)
    requires QmlConvertible<T>
  {
    QVariantList l;
    l.reserve(static_cast<qsizetype>(v.size()));
    for (const T& e : v) l.append(ValueTraits<T>::toVariant(e));
    return l;
  }
  static std::string typeName() { return "List<" + ValueTraits<T>::typeName() + ">"; }
};

template <HasValueTraits T>
struct ValueTraits<Set<T>> {
  static bool equal(const Set<T>& a, const Set<T>& b) {
    if (a.sharesStorageWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (const T& e : a)
      if (!b.contains(e)) return false;
    return true;
  }
  static std::size_t hash(const Set<T>& v) {
    std::size_t sum = 0;  // order-free: a sum of the members' hashes
    for (const T& e : v) sum += mixHash(0, ValueTraits<T>::hash(e));
    return mixHash(0x736574ULL, sum);
  }
  static void text(std::string& out, const Set<T>& v) {
    out += '{';
    bool first = true;
    for (const T& e : v) {
      if (!first) out += ", ";
      first = false;
      ValueTraits<T>::text(out, e);
    }
    out += '}';
  }
  static Json toJson(const Set<T>& v)
    requires JsonMappable<T>
  {
    Json j = Json::array();
    for (const T& e : v) j.push_back(ValueTraits<T>::toJson(e));
    return j;
  }
  static Set<T> fromJson(const Json& j)
    requires JsonMappable<T>
  {
    std::vector<T> items = ValueTraits<List<T>>::fromJson(j).toVector();
    return Set<T>(items);
  }
  static QVariant toVariant(const Set<T>& v)
    requires QmlConvertible<T>
  {
    QVariantList l;
    for (const T& e : v) l.append(ValueTraits<T>::toVariant(e));
    return l;
  }
  static std::string typeName() { return "Set<" + ValueTraits<T>::typeName() + ">"; }
};

// JSON object keys are texts: text keys go as they are, enumeration keys by
// their JSON name.
template <class K>
concept TextKey = std::same_as<K, std::string> || std::same_as<K, QString> ||
                  (enums::Enumeration<K> && JsonMappable<K>);

template <HasValueTraits K, HasValueTraits V, MapOrder O>
struct ValueTraits<Map<K, V, O>> {
  static bool equal(const Map<K, V, O>& a, const Map<K, V, O>& b) {
    if (a.sharesStorageWith(b)) return true;
    if (a.size() != b.size()) return false;
    if constexpr (O == MapOrder::kept) {
      auto other = b.begin();
      for (const auto& [k, v] : a) {
        if (!ValueTraits<K>::equal(k, other->first) || !ValueTraits<V>::equal(v, other->second)) return false;
        ++other;
      }
    } else {
      for (const auto& [k, v] : a) {
        const V* other = b.find(k);
        if (!other || !ValueTraits<V>::equal(v, *other)) return false;
      }
    }
    return true;
  }
  static std::size_t hash(const Map<K, V, O>& m) {
    std::size_t sum = 0;
    for (const auto& [k, v] : m) sum += mixHash(ValueTraits<K>::hash(k), ValueTraits<V>::hash(v));
    return mixHash(0x6d6170ULL, sum);
  }
  static void text(std::string& out, const Map<K, V, O>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ", ";
      first = false;
      ValueTraits<K>::text(out, k);
      out += ": ";
      ValueTraits<V>::text(out, v);
    }
    out += '}';
  }
  static std::string keyText(const K& k) { return ValueTraits<K>::toJson(k).template get<std::string>(); }
  static Json toJson(const Map<K, V, O>& m)
    requires TextKey<K> && JsonMappable<V>
  {
    Json j = Json::object();
    for (const auto& [k, v] : m) j[keyText(k)] = ValueTraits<V>::toJson(v);
    return j;
  }
  static Map<K, V, O> fromJson(const Json& j)
    requires TextKey<K> && JsonMappable<V>
  {
    return from(j);
  }
  static Map<K, V, O> fromJson(Json&& j)
    requires TextKey<K> && JsonMappable<V>
  {
    return from(j);
  }
  static constexpr bool movesFromJson = true;
  static K keyFrom(const std::string& key) {
    if constexpr (std::same_as<K, std::string>)
      return key;
    else if constexpr (std::same_as<K, QString>)
      return QString::fromStdString(key);
    else
      return ValueTraits<K>::fromJson(Json(key));
  }
  // J: const Json (read) or Json (values moved out).
  template <class J>
  static Map<K, V, O> from(J& j) {
    if (!j.is_object()) wrongType("a map", j);
    typename Map<K, V, O>::Storage s;
    s.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) {
      try {
        if constexpr (std::is_const_v<J>)
          s.insert_or_assign(keyFrom(it.key()), ValueTraits<V>::fromJson(it.value()));
        else
          s.insert_or_assign(keyFrom(it.key()), decodeMoving<V>(std::move(it.value())));
      } catch (const DecodeError& e) {
        throw DecodeError("[" + it.key() + "]: " + e.what());
      }
    }
    return Map<K, V, O>(std::move(s));
  }
  static QVariant toVariant(const Map<K, V, O>& m)
    requires TextKey<K> && QmlConvertible<V>
  {
    QVariantMap out;
    for (const auto& [k, v] : m) out.insert(QString::fromStdString(keyText(k)), ValueTraits<V>::toVariant(v));
    return out;
  }
  static std::string typeName() {
    return "Map<" + ValueTraits<K>::typeName() + ", " + ValueTraits<V>::typeName() + ">";
  }
};

}  // namespace qirvo::records
