// The status codes a job ends with, as the agent reports them in its
// "errorCode" message and the parent reads them: 16-bit, 0 is success,
// negative for the media layer's and the agent's own failures. A publish
// step's program that ends with exit status N reports N (positive).
#ifndef PROTOCOL_STATUS_CODES_H_
#define PROTOCOL_STATUS_CODES_H_

#include <cstdint>

namespace protocol {

using Status = int16_t;
inline constexpr Status kNoErr = 0;
inline constexpr Status kIoErr = -36;                   // read or write error on a file
inline constexpr Status kDirNotFound = -43;             // the output's directory does not exist
inline constexpr Status kParamErr = -50;                // missing, empty or malformed value
inline constexpr Status kPermissionErr = -54;           // permission denied on the output
inline constexpr Status kMemFullErr = -108;             // out of memory
inline constexpr Status kUserCanceled = -128;           // stopped by the progress callback
inline constexpr Status kCannotResolveDataRef = -2000;  // referenced file missing or not local
inline constexpr Status kNothingToExport = -2010;       // nothing the exporter can write
inline constexpr Status kUserDataNotFound = -2026;      // user-data item not found
inline constexpr Status kNotAMovie = -2048;             // not a movie the framework can read
inline constexpr Status kEncoderFailed = -8960;         // an encoder failed

}  // namespace protocol

#endif  // PROTOCOL_STATUS_CODES_H_
