/*
 * Presents bytes in memory to FFmpeg as a seekable input. Both factories end in one builder, which
 * hands FFmpeg a buffer, two static callbacks and the object itself as their opaque pointer, so
 * the object must stay at its address while the context is in use. The callbacks share one read
 * position and ask for the bytes and the length anew at each call.
 */
#include "platform/media/memory_input.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/media/media_log.h"

namespace media {
namespace {

constexpr int kBufferSize = 64 * 1024;

}  // namespace

std::unique_ptr<MemoryInput> MemoryInput::Create(const uint8_t* data, size_t size) {
  return Make(data, size, nullptr);
}

std::unique_ptr<MemoryInput> MemoryInput::Create(const MemoryBlock* block) { return Make(nullptr, 0, block); }

std::unique_ptr<MemoryInput> MemoryInput::Make(const uint8_t* data, size_t size, const MemoryBlock* block) {
  std::unique_ptr<MemoryInput> input(new (std::nothrow) MemoryInput(data, size, block));
  if (!input) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  input->io_ = avio_alloc_context(buffer, kBufferSize, 0, input.get(), &MemoryInput::Read, nullptr,
                                  &MemoryInput::Seek);
  // Until the context exists nothing else owns the buffer, so it is freed here; afterwards the
  // destructor frees both.
  if (!input->io_) {
    av_free(buffer);
    LogFailedCall("avio_alloc_context", AVERROR(ENOMEM));
    return nullptr;
  }
  return input;
}

MemoryInput::~MemoryInput() {
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int MemoryInput::Read(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<MemoryInput*>(opaque);
  const size_t length = self->length();
  // This also catches a position sought past the end, where the unsigned subtraction below would
  // wrap. With 100 bytes and the position at 90, a request for 64 returns 10 and the next one gets
  // EOF.
  if (self->pos_ >= length) return AVERROR_EOF;
  const size_t n = std::min(size_t(size), length - self->pos_);
  std::memcpy(buf, self->bytes() + self->pos_, n);
  self->pos_ += n;
  return int(n);
}

int64_t MemoryInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MemoryInput*>(opaque);
  int64_t base;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return int64_t(self->length());
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = int64_t(self->pos_);
      break;
    case SEEK_END:
      base = int64_t(self->length());
      break;
    default:
      return AVERROR(EINVAL);
  }
  // base is at least 0, so the subtraction cannot overflow, and a negative offset can only fail
  // the check on target below.
  if (offset > INT64_MAX - base) return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target < 0) return AVERROR(EINVAL);
  // A position past the end is allowed, as for a file; reads there see EOF.
  self->pos_ = size_t(target);
  return target;
}

}  // namespace media
