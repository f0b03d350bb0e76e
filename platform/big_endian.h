// Big-endian (network order) fields, the byte order of every wire and file
// format here: the link's frame lengths, atom containers, movie boxes.
#ifndef PLATFORM_BIG_ENDIAN_H_
#define PLATFORM_BIG_ENDIAN_H_

#include <cstdint>

inline uint32_t LoadBigEndian32(const void* bytes) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t LoadBigEndian16(const void* bytes) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return uint16_t((p[0] << 8) | p[1]);
}

inline void StoreBigEndian32(void* bytes, uint32_t v) {
  auto* p = static_cast<uint8_t*>(bytes);
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline void StoreBigEndian16(void* bytes, uint16_t v) {
  auto* p = static_cast<uint8_t*>(bytes);
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

#endif  // PLATFORM_BIG_ENDIAN_H_
