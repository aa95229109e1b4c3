// The items of a range with one separator between each two neighbours,
// produced as they are read; nothing before the first or after the last.
// The separator is the same object every time.
#pragma once

#include <iterator>
#include <ranges>
#include <variant>

namespace qirvo::ui {

template <std::ranges::input_range R, typename S>
class IntersperseView {
 public:
  using Item = std::ranges::range_reference_t<R>;

  IntersperseView(R& items, const S& separator) : items_(&items), separator_(&separator) {}

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::variant<std::reference_wrapper<std::remove_reference_t<Item>>,
                                    std::reference_wrapper<const S>>;

    iterator() = default;
    iterator(std::ranges::iterator_t<R> at, std::ranges::sentinel_t<R> end, const S* separator)
        : at_(at), end_(end), separator_(separator) {}
    // The item, or the separator between two items.
    value_type operator*() const {
      if (onSeparator_) return std::cref(*separator_);
      return std::ref(*at_);
    }
    bool isSeparator() const { return onSeparator_; }
    iterator& operator++() {
      if (onSeparator_) {
        onSeparator_ = false;
      } else {
        ++at_;
        onSeparator_ = at_ != end_;
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return at_ == end_; }

   private:
    std::ranges::iterator_t<R> at_{};
    std::ranges::sentinel_t<R> end_{};
    const S* separator_ = nullptr;
    bool onSeparator_ = false;
  };

  iterator begin() const { return iterator(std::ranges::begin(*items_), std::ranges::end(*items_), separator_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  R* items_;
  const S* separator_;
};

template <std::ranges::input_range R, typename S>
IntersperseView<R, S> intersperse(R& items, const S& separator) {
  return IntersperseView<R, S>(items, separator);
}

}  // namespace qirvo::ui
