// A QML list model over a provider of List<T>: each new list is compared with
// the shown one by a key, and only the rows that were removed, moved, inserted
// or changed are signalled, never a reset, so a view keeps its delegates, its
// scroll position and its selection.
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
#include <unordered_map>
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
  virtual void storageInsert(int first, int count) = 0;  // new rows [first, first + count)
  virtual void storageFinish() = 0;                      // every row now from the new list
  virtual QVariant rowData(int row, int role) const = 0;

  QHash<int, QByteArray> roles_;

 private:
  void removeRuns(const std::vector<int>& oldToNew);
  void moveIntoOrder(std::vector<int> current);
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

    // Pair each old row with the first unclaimed new row of the same key.
    std::unordered_map<K, int, records::DeepHash<K>, records::DeepEq<K>> firstOfKey;
    firstOfKey.reserve(static_cast<std::size_t>(m));
    std::vector<int> nextOfKey(static_cast<std::size_t>(m), -1);
    for (int j = m - 1; j >= 0; --j) {
      auto [it, fresh] = firstOfKey.try_emplace(key_(next[static_cast<std::size_t>(j)]), j);
      if (!fresh) {
        nextOfKey[static_cast<std::size_t>(j)] = it->second;
        it->second = j;
      }
    }
    std::vector<int> oldToNew(static_cast<std::size_t>(n), -1);
    std::vector<int> changed;
    for (int i = 0; i < n; ++i) {
      auto it = firstOfKey.find(key_(*rows_[static_cast<std::size_t>(i)]));
      if (it == firstOfKey.end() || it->second < 0) continue;
      const int j = it->second;
      it->second = nextOfKey[static_cast<std::size_t>(j)];
      oldToNew[static_cast<std::size_t>(i)] = j;
      if (!sameValue(*rows_[static_cast<std::size_t>(i)], next[static_cast<std::size_t>(j)])) changed.push_back(j);
    }
    std::sort(changed.begin(), changed.end());

    pending_ = &next;
    applyEdits(oldToNew, m, changed);
    pending_ = nullptr;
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
  void storageInsert(int first, int count) override {
    std::vector<const T*> added;
    added.reserve(static_cast<std::size_t>(count));
    for (int j = first; j < first + count; ++j) added.push_back(&(*pending_)[static_cast<std::size_t>(j)]);
    rows_.insert(rows_.begin() + first, added.begin(), added.end());
  }
  void storageFinish() override {
    list_ = *pending_;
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
  KeyFn key_;
  records::List<T> list_;
  std::vector<const T*> rows_;  // into list_, or while updating, into the new list
  const records::List<T>* pending_ = nullptr;
  ProviderSubscription subscription_;
};

}  // namespace qirvo::state
