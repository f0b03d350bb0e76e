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

namespace media {

class MemoryInput {
 public:
  /// The bytes must stay alive and unchanged while the context exists.
  /// Null when memory ran out.
  static std::unique_ptr<MemoryInput> Create(const uint8_t* data, size_t size);
  /// Must run after the demuxer using context() has been closed: frees the
  /// context's buffer (FFmpeg may have replaced the one given to it) and the
  /// context.
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  AVIOContext* context() const { return io_; }

 private:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Read answers AVERROR_EOF at the end; seek answers the size query
  // (AVSEEK_SIZE) and refuses positions before the start.
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  AVIOContext* io_ = nullptr;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_MEMORY_INPUT_H_
