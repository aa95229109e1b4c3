// A QML list model over a provider of List<T>: each new list is compared with
// the shown one by a key, and only the rows that were removed, moved, inserted
// or changed are signalled, never a reset, so a view keeps its delegates, its
// scroll position and its selection. A reorder that moves many rows at once
// (a re-sort) is one layout change, persistent indexes following their rows.
//
//   auto* model = new ListModelAdapter<Connection, std::string>(
//       container, connectionsProvider, [](const Connection& c) { return c.id; }, parent);
//   // QML: ListView { model: ...; delegate: Text { required property string host } }
//
// A record's fields are the roles, named as the fields and typed as the
// record's gadget types them (record_gadget.h); the role "record" gives the
// whole row as a gadget. A list of plain values has the one role "modelData".
// Rows whose key appears twice are paired in order. The container must
// outlive the model.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <functional>
#include <algorithm>
#include <vector>

#include "app/state/provider/provider.h"
#include "app/state/provider/record_gadget.h"
#include "app/state/records/collections.h"

namespace qirvo::state {

// The untyped half: turns a pairing of old rows to new rows into the model's
// signals, keeping the storage of the typed half in step.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit KeyedListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override { return roles_; }

  int count() const { return storageSize(); }
  // The row as one value (the record's gadget), or nothing past the end.
  Q_INVOKABLE QVariant get(int row) const;

  static constexpr int kRowRole = Qt::UserRole;
  // More rows than this changing places are reordered in one layout change:
  // a view handles each single-row move on its own, which for a re-sorted
  // list of thousands costs far more than one pass over the rows it shows.
  static constexpr int kMaxSingleMoves = 32;
  static constexpr int kFirstFieldRole = Qt::UserRole + 1;

 signals:
  void countChanged();

 protected:
  // oldToNew[i]: the new index of old row i, or -1 when it goes; the new rows
  // that no old row maps to are inserted; changedRows (new indices, ascending)
  // get dataChanged.
  void applyEdits(const std::vector<int>& oldToNew, int newSize, const std::vector<int>& changedRows);

  // The typed storage, edited in step with the signals.
  virtual int storageSize() const = 0;
  virtual void storageRemove(int first, int count) = 0;
  virtual void storageMove(int from, int to) = 0;        // to: the index after the move
  virtual void storagePermute(const std::vector<int>& to) = 0;  // row i goes to to[i]
  virtual void storageInsert(int first, int count) = 0;  // new rows [first, first + count)
  virtual void storageFinish() = 0;                      // every row now from the new list
  virtual QVariant rowData(int row, int role) const = 0;

  QHash<int, QByteArray> roles_;

 private:
  void removeRuns(const std::vector<int>& oldToNew);
  void moveIntoOrder(std::vector<int> current);
  void reorderAsLayoutChange(const std::vector<int>& current);
  void insertRuns(const std::vector<bool>& kept, int newSize);
  void signalChanges(const std::vector<int>& changedRows);
};

template <class T, class K>
class ListModelAdapter : public KeyedListModel {
 public:
  using KeyFn = std::function<K(const T&)>;

  ListModelAdapter(KeyFn key, QObject* parent = nullptr) : KeyedListModel(parent), key_(std::move(key)) {
    if constexpr (records::Record<T>) {
      roles_.insert(kRowRole, "record");
      int role = kFirstFieldRole;
      for (const auto& p : RecordGadget<T>::properties()) roles_.insert(role++, QByteArray(p.name));
    } else {
      roles_.insert(kRowRole, "modelData");
    }
  }

  // Follows the provider (or selection) p for the life of the model.
  template <class P>
  ListModelAdapter(ProviderContainer& container, const P& p, KeyFn key, QObject* parent = nullptr)
      : ListModelAdapter(std::move(key), parent) {
    subscription_ = container.listen(
        p, [this](const records::List<T>*, const records::List<T>& next) { update(next); },
        ListenOptions::immediately());
  }

  // Shows next, signalling only what differs from the rows shown now.
  void update(const records::List<T>& next) {
    if (next.sharesStorageWith(list_)) return;
    const int n = static_cast<int>(rows_.size());
    const int m = static_cast<int>(next.size());
    std::vector<K> newKeys;
    newKeys.reserve(static_cast<std::size_t>(m));
    for (const T& row : next) newKeys.push_back(key_(row));

    // Rows that keep their place at either end pair without a lookup.
    std::vector<int> oldToNew(static_cast<std::size_t>(n), -1);
    int prefix = 0;
    while (prefix < n && prefix < m && sameKey(keys_[prefix], newKeys[prefix])) {
      oldToNew[static_cast<std::size_t>(prefix)] = prefix;
      ++prefix;
    }
    int suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           sameKey(keys_[static_cast<std::size_t>(n - 1 - suffix)], newKeys[static_cast<std::size_t>(m - 1 - suffix)])) {
      oldToNew[static_cast<std::size_t>(n - 1 - suffix)] = m - 1 - suffix;
      ++suffix;
    }
    // Between them, each old row takes the first unclaimed new row of its key.
    KeyIndex index(newKeys, prefix, m - suffix);
    for (int i = prefix; i < n - suffix; ++i) oldToNew[static_cast<std::size_t>(i)] = index.claim(keys_[static_cast<std::size_t>(i)]);

    std::vector<int> changed;
    for (int i = 0; i < n; ++i) {
      const int j = oldToNew[static_cast<std::size_t>(i)];
      if (j >= 0 && !sameValue(*rows_[static_cast<std::size_t>(i)], next[static_cast<std::size_t>(j)])) changed.push_back(j);
    }
    std::sort(changed.begin(), changed.end());

    pending_ = &next;
    pendingKeys_ = &newKeys;
    applyEdits(oldToNew, m, changed);
    pending_ = nullptr;
    pendingKeys_ = nullptr;
  }

  const records::List<T>& list() const { return list_; }

 protected:
  int storageSize() const override { return static_cast<int>(rows_.size()); }
  void storageRemove(int first, int count) override { rows_.erase(rows_.begin() + first, rows_.begin() + first + count); }
  void storageMove(int from, int to) override {
    const T* row = rows_[static_cast<std::size_t>(from)];
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, row);
  }
  void storagePermute(const std::vector<int>& to) override {
    std::vector<const T*> out(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) out[static_cast<std::size_t>(to[i])] = rows_[i];
    rows_ = std::move(out);
  }
  void storageInsert(int first, int count) override {
    std::vector<const T*> added;
    added.reserve(static_cast<std::size_t>(count));
    for (int j = first; j < first + count; ++j) added.push_back(&(*pending_)[static_cast<std::size_t>(j)]);
    rows_.insert(rows_.begin() + first, added.begin(), added.end());
  }
  void storageFinish() override {
    list_ = *pending_;
    keys_ = std::move(*pendingKeys_);
    for (std::size_t j = 0; j < rows_.size(); ++j) rows_[j] = &list_[j];
  }
  QVariant rowData(int row, int role) const override {
    const T& r = *rows_[static_cast<std::size_t>(row)];
    if constexpr (records::Record<T>) {
      if (role == kRowRole) return gadgetVariant(r);
      QVariant out;
      int index = kFirstFieldRole;
      records::forEachField<T>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Type;
        if constexpr (gadgetField<M>) {
          if (index++ == role) out = gadgetFieldVariant(r.*(f.member));
        }
      });
      return out;
    } else {
      return role == kRowRole ? gadgetFieldVariant(r) : QVariant();
    }
  }

 private:
  static bool sameKey(const K& a, const K& b) { return records::DeepEq<K>{}(a, b); }

  // An open-addressing index of the new rows [first, last) by key; rows with
  // the same key are chained in order, and claim() hands them out one by one.
  class KeyIndex {
   public:
    KeyIndex(const std::vector<K>& keys, int first, int last) : keys_(keys), next_(keys.size(), -1) {
      std::size_t capacity = 16;
      while (capacity < 2 * static_cast<std::size_t>(std::max(last - first, 0))) capacity *= 2;
      mask_ = capacity - 1;
      owners_.assign(capacity, -1);
      heads_.assign(capacity, -1);
      for (int j = last - 1; j >= first; --j) {
        const std::size_t at = find(keys[static_cast<std::size_t>(j)]);
        if (owners_[at] >= 0) next_[static_cast<std::size_t>(j)] = heads_[at];
        owners_[at] = j;
        heads_[at] = j;
      }
    }
    // The next unclaimed row of the key, or -1.
    int claim(const K& key) {
      const std::size_t at = find(key);
      const int j = heads_[at];
      if (j >= 0) heads_[at] = next_[static_cast<std::size_t>(j)];
      return j;
    }

   private:
    // The slot of the key: the one that holds it, else the empty one where it would go.
    std::size_t find(const K& key) const {
      std::size_t at = records::DeepHash<K>{}(key) & mask_;
      while (owners_[at] >= 0 && !sameKey(keys_[static_cast<std::size_t>(owners_[at])], key)) at = (at + 1) & mask_;
      return at;
    }

    const std::vector<K>& keys_;
    std::vector<int> next_;    // the next row with the same key, or -1
    std::vector<int> owners_;  // per slot: a row whose key the slot holds, or -1 when empty
    std::vector<int> heads_;   // per slot: its first unclaimed row, or -1
    std::size_t mask_ = 0;
  };

  KeyFn key_;
  records::List<T> list_;
  std::vector<K> keys_;         // the key of each shown row
  std::vector<const T*> rows_;  // into list_, or while updating, into the new list
  const records::List<T>* pending_ = nullptr;
  std::vector<K>* pendingKeys_ = nullptr;
  ProviderSubscription subscription_;
};

}  // namespace qirvo::state
