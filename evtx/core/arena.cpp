#include "evtx/core/arena.h"

namespace evtx {

void* Arena::Grow(size_t n, size_t align) {
  const size_t need = n + align;
  // After a reset the blocks that follow the current one are free again.
  while (curBlock_ + 1 < blocks_.size()) {
    ++curBlock_;
    Block& b = blocks_[curBlock_];
    if (b.size >= need) {
      cur_ = b.data.get();
      end_ = cur_ + b.size;
      return Alloc(n, align);
    }
  }
  size_t size = blockSize_ > need ? blockSize_ : need;
  blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
  reserved_ += size;
  curBlock_ = blocks_.size() - 1;
  cur_ = blocks_.back().data.get();
  end_ = cur_ + size;
  return Alloc(n, align);
}

}  // namespace evtx
