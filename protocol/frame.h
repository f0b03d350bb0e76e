// The frame of the parent link, the same in both directions:
//
//   offset 0  length  u32, big-endian: number of bytes of the body
//   offset 4  body    an XML property list whose top-level value is a
//                     dictionary with string keys
//
// No magic, version, type, checksum or terminator; frames follow one another
// directly. A 300-byte body travels as 00 00 01 2C + the body.
#ifndef PROTOCOL_FRAME_H_
#define PROTOCOL_FRAME_H_

#include <cstddef>
#include <cstdint>

namespace protocol {

/// Bytes of the length field that precedes every body.
inline constexpr size_t kFrameHeaderSize = 4;

/// The longest body the length field can announce. A longer one cannot be
/// framed: its length would wrap and the stream lose its frame boundaries.
inline constexpr uint64_t kMaxFrameBody = UINT32_MAX;

}  // namespace protocol

#endif  // PROTOCOL_FRAME_H_
