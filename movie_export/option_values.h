// Parsers for the values of movie-export's options. Each returns false for
// text that is not exactly one well-formed value, leaving *out unchanged.
#ifndef MOVIE_EXPORT_OPTION_VALUES_H_
#define MOVIE_EXPORT_OPTION_VALUES_H_

#include <cstdint>
#include <string_view>

namespace movie_export {

/// "640x360": both positive and at most 16383 (the movie box is 16-bit).
bool ParseSize(std::string_view text, int* width, int* height);
/// A positive integer no larger than max.
bool ParsePositiveInt(std::string_view text, int64_t max, int64_t* out);
/// A positive decimal number no larger than max ("25", "29.97").
bool ParsePositiveNumber(std::string_view text, double max, double* out);
/// A bit rate in bits per second: "800000", "800k", "2M", "1.5M" (k = 1000,
/// M = 1000000, case-insensitive). Must come to at least 8 bits/s and at most
/// 2^31 - 1 bytes per second.
bool ParseBitRate(std::string_view text, int64_t* bits_per_second);
/// A point in a movie: seconds ("12", "12.5"), "M:SS(.s)" or "H:MM:SS(.s)".
/// Never negative.
bool ParseTime(std::string_view text, double* seconds);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_OPTION_VALUES_H_
