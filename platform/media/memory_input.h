// A read-only, seekable FFmpeg I/O context over bytes in memory, so that a
// movie is demuxed where it lies, never copied or spilled to a file.
#ifndef PLATFORM_MEDIA_MEMORY_INPUT_H_
#define PLATFORM_MEDIA_MEMORY_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avio.h>
}

#include "platform/media/memory_block.h"

namespace media {

class MemoryInput {
 public:
  /// The bytes must stay alive and unchanged while the context reads them.
  /// Null when memory ran out.
  static std::unique_ptr<MemoryInput> Create(const uint8_t* data, size_t size);
  /// Reads the block's bytes where they are at each read, so the block may
  /// be relocated (resized to the same contents) between reads; it must be
  /// alive whenever the context reads, not when it is destroyed.
  static std::unique_ptr<MemoryInput> Create(const MemoryBlock* block);
  /// Must run after the demuxer using context() has been closed: frees the
  /// context's buffer (FFmpeg may have replaced the one given to it) and the
  /// context.
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  AVIOContext* context() const { return io_; }

 private:
  MemoryInput(const uint8_t* data, size_t size, const MemoryBlock* block)
      : data_(data), size_(size), block_(block) {}
  static std::unique_ptr<MemoryInput> Make(const uint8_t* data, size_t size, const MemoryBlock* block);
  const uint8_t* bytes() const { return block_ ? block_->data() : data_; }
  size_t length() const { return block_ ? block_->size() : size_; }
  // Read answers AVERROR_EOF at the end; seek answers the size query
  // (AVSEEK_SIZE) and refuses positions before the start.
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const uint8_t* data_;
  size_t size_;
  const MemoryBlock* block_;  // when set, the bytes are the block's
  size_t pos_ = 0;
  AVIOContext* io_ = nullptr;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_MEMORY_INPUT_H_
