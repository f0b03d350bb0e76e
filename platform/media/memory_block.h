// A relocatable block of bytes handed to the media framework (a movie
// resource, an atom container, a serialised export session). Allocation and
// growth report failure instead of throwing, so callers can answer -108.
#ifndef PLATFORM_MEDIA_MEMORY_BLOCK_H_
#define PLATFORM_MEDIA_MEMORY_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace media {

class MemoryBlock {
 public:
  /// Null when the memory cannot be had.
  static std::unique_ptr<MemoryBlock> New(size_t size) {
    std::unique_ptr<MemoryBlock> block(new (std::nothrow) MemoryBlock());
    if (!block || !block->Resize(size)) return nullptr;
    return block;
  }
  ~MemoryBlock() { std::free(data_); }
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  /// Changes the size, keeping the leading bytes; new bytes are zero. False
  /// (and the block unchanged) when the memory cannot be had.
  bool Resize(size_t size) {
    if (size == size_) return true;
    if (!data_) {
      // Fresh memory from calloc is zero without being written (a large
      // block comes straight from the kernel): a movie's bytes, copied in
      // right after, are not written twice.
      void* p = std::calloc(size ? size : 1, 1);
      if (!p) return false;
      data_ = static_cast<uint8_t*>(p);
      size_ = size;
      return true;
    }
    void* p = std::realloc(data_, size ? size : 1);
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    size_ = size;
    return true;
  }

 private:
  MemoryBlock() = default;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_MEMORY_BLOCK_H_
