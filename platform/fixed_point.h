// 16.16 fixed point, the number format of the settings records and the link
// (frame rates, picture sizes, progress fractions).
#ifndef PLATFORM_FIXED_POINT_H_
#define PLATFORM_FIXED_POINT_H_

#include <cmath>
#include <cstdint>

using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 0x10000;

/// Only the low 16 bits of v fit in the integer part.
constexpr Fixed FixedFromInt(int64_t v) { return Fixed(uint32_t(v) << 16); }

constexpr double FixedToDouble(Fixed f) { return f / 65536.0; }

/// Rounded to the nearest 1/65536, saturating at the ends of the range.
inline Fixed FixedFromDouble(double value) {
  const double fixed = std::round(value * 65536.0);
  if (fixed >= 2147483647.0) return 0x7fffffff;
  if (fixed <= -2147483648.0) return Fixed(0x80000000);
  return Fixed(fixed);
}

/// The product formed in single precision and truncated toward zero,
/// saturating; NaN gives the lowest value.
inline Fixed FixedFromFloatTruncated(float value) {
  const float product = value * 65536.0f;
  if (product >= 2147483648.0f) return 0x7fffffff;
  if (!(product >= -2147483648.0f)) return Fixed(0x80000000);
  return Fixed(product);
}

#endif  // PLATFORM_FIXED_POINT_H_
