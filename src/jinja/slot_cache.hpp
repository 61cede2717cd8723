#pragma once

// Filter and test lookups a compiled program keeps for all of its renders.

#include <atomic>
#include <memory>
#include <vector>

namespace jinja::detail {

struct Callable;

/// A program's filter and test slots resolved against the environment that compiled it.
struct ResolvedSlots {
  std::vector<const Callable*> filters;
  std::vector<const Callable*> tests;
};

/// The resolved slots, published by the first render that found every name; renders on other
/// threads may race to publish, and the loser keeps using its own copy.
class SlotCache {
 public:
  SlotCache() = default;
  SlotCache(const SlotCache&) = delete;
  SlotCache& operator=(const SlotCache&) = delete;
  ~SlotCache() { delete m_table.load(std::memory_order_acquire); }

  /// The published table, or null.
  const ResolvedSlots* get() const { return m_table.load(std::memory_order_acquire); }
  /// Publishes `table` unless one already is; returns the published one.
  const ResolvedSlots* publish(std::unique_ptr<ResolvedSlots> table) const {
    ResolvedSlots* current = nullptr;
    if (m_table.compare_exchange_strong(current, table.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
      return table.release();
    return current;
  }

 private:
  mutable std::atomic<ResolvedSlots*> m_table{nullptr};
};

}  // namespace jinja::detail
