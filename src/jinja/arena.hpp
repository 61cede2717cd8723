#pragma once

// A bump allocator for the nodes of one compiled template. A template's tree is built once and
// freed as a whole, so a heap allocation per node was pure overhead, in building and in freeing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace jinja::detail {

/// Thrown when a tree grows beyond the limit set on its arena (or its tokens beyond theirs);
/// compiling turns it into an error.
struct TreeTooLarge {};

/// Hands out memory from large blocks and frees all of it at once when it is destroyed.
/// Objects placed here still have their destructors run by their owners (ArenaPtr).
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (m_blocks != nullptr) {
      Block* next = m_blocks->next;
      std::free(m_blocks);
      m_blocks = next;
    }
  }

  /// Refuses (with TreeTooLarge) to hold more than `bytes` in all.
  void set_limit(std::size_t bytes) noexcept { m_limit = bytes; }

  /// Makes the next block at least `bytes` large, so a tree of known rough size needs one block.
  void reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(m_end - m_cur) < bytes) add_block(bytes);
  }

  /// Memory for `size` bytes aligned to `align` (a power of two no larger than max_align_t);
  /// throws std::bad_alloc when the system has none.
  void* allocate(std::size_t size, std::size_t align) {
    auto cur = reinterpret_cast<std::uintptr_t>(m_cur);
    std::uintptr_t aligned = (cur + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    if (m_cur == nullptr || aligned + size > reinterpret_cast<std::uintptr_t>(m_end)) {
      add_block(size + align);
      cur = reinterpret_cast<std::uintptr_t>(m_cur);
      aligned = (cur + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    }
    m_cur = reinterpret_cast<char*>(aligned + size);
    return reinterpret_cast<void*>(aligned);
  }

  /// A default-initialized T in this arena (T's member initializers must cover its scalars).
  template <class T>
  T* create() {
    return ::new (allocate(sizeof(T), alignof(T))) T;
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

  void add_block(std::size_t at_least) {
    // Blocks double up to a limit, so a large template needs few of them and a small one
    // does not hold much unused memory.
    std::size_t size = m_next_size;
    if (m_next_size < k_max_block) m_next_size *= 2;
    if (size < at_least + sizeof(Block)) size = at_least + sizeof(Block);
    if (size > m_limit - std::min(m_limit, m_held)) throw TreeTooLarge{};
    m_held += size;
    void* raw = std::malloc(size);
    if (raw == nullptr) throw std::bad_alloc();
    auto* b = static_cast<Block*>(raw);
    b->next = m_blocks;
    m_blocks = b;
    m_cur = reinterpret_cast<char*>(b + 1);
    m_end = static_cast<char*>(raw) + size;
  }

  static constexpr std::size_t k_max_block = 64 * 1024;
  Block* m_blocks = nullptr;
  char* m_cur = nullptr;
  char* m_end = nullptr;
  std::size_t m_next_size = 4096;
  std::size_t m_held = 0;
  std::size_t m_limit = static_cast<std::size_t>(-1);
};

/// Destroys an object placed in an Arena without freeing its memory (the arena frees it).
template <class T>
struct ArenaDelete {
  /// Runs the destructor only.
  void operator()(T* p) const noexcept { p->~T(); }
};

/// Owning pointer to an object in an Arena; the arena must outlive it.
template <class T>
using ArenaPtr = std::unique_ptr<T, ArenaDelete<T>>;

/// A default-constructed T in `arena`, owned by the returned pointer.
template <class T>
ArenaPtr<T> make_in(Arena& arena) {
  return ArenaPtr<T>(arena.create<T>());
}

}  // namespace jinja::detail
