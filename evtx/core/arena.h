// Bump allocator for decoded Binary XML records. Records are trivially
// destructible; an arena is reset or dropped as a whole, so decoding a record
// costs no heap allocation of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace evtx {

class Arena {
 public:
  explicit Arena(size_t blockSize = 16384) : blockSize_(blockSize) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Alloc(size_t n, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + align - 1) & ~(uintptr_t)(align - 1);
    if (cur_ == nullptr || p + n > reinterpret_cast<uintptr_t>(end_)) return Grow(n, align);
    cur_ = reinterpret_cast<char*>(p + n);
    return reinterpret_cast<void*>(p);
  }

  template <class T, class... A>
  T* New(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Alloc(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
  }

  template <class T>
  T* NewArray(size_t n) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    if (n == 0) return nullptr;
    T* p = static_cast<T*>(Alloc(sizeof(T) * n, alignof(T)));
    std::memset(static_cast<void*>(p), 0, sizeof(T) * n);
    return p;
  }

  // The same without the zeroing, for records the caller fills at once.
  template <class T>
  T* NewArrayToFill(size_t n) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    if (n == 0) return nullptr;
    return static_cast<T*>(Alloc(sizeof(T) * n, alignof(T)));
  }

  // Forgets every record; keeps the blocks for reuse.
  void Reset() {
    if (blocks_.empty()) return;
    // Blocks far beyond the usual need are given back.
    if (blocks_.size() > 8) {
      blocks_.resize(8);
      reserved_ = 0;
      for (const Block& b : blocks_) reserved_ += b.size;
    }
    curBlock_ = 0;
    cur_ = blocks_[0].data.get();
    end_ = cur_ + blocks_[0].size;
  }

  // Kept as blocks come and go: decoding asks for it again and again.
  size_t BytesReserved() const { return reserved_; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size;
  };
  void* Grow(size_t n, size_t align);

  size_t blockSize_;
  std::vector<Block> blocks_;
  size_t curBlock_ = 0;
  size_t reserved_ = 0;
  char* cur_ = nullptr;
  char* end_ = nullptr;
};

// A growable array whose storage lives in an arena.
template <class T>
struct ArenaVec {
  T* data = nullptr;
  uint32_t size = 0;
  uint32_t cap = 0;

  void PushBack(Arena& a, const T& v) {
    if (size == cap) {
      uint32_t ncap = cap ? cap * 2 : 8;
      T* nd = static_cast<T*>(a.Alloc(sizeof(T) * ncap, alignof(T)));
      if (size) std::memcpy(static_cast<void*>(nd), data, sizeof(T) * size);
      data = nd;
      cap = ncap;
    }
    data[size++] = v;
  }
  T& operator[](size_t i) { return data[i]; }
  const T& operator[](size_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + size; }
  const T* begin() const { return data; }
  const T* end() const { return data + size; }
  bool empty() const { return size == 0; }
};

}  // namespace evtx
