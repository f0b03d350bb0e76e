// Test info: everything one measured test produces — the timing of its main
// task, its memory record and the results dictionary — and the results
// file, that dictionary written as an XML property list.
//
// Results file: an XML property list (version 1.0) whose top level is a
// dictionary. Integers appear as <integer>, doubles as <real>, nested
// dictionaries as <dict>. Keys the measurement code stores:
//   ZRTestWallClockTime, ZRTestAccumulatedWallClockTime, ZRTestUserCPUTime,
//   ZRTestAccumulatedUserCPUTime, ZRTestSystemCPUTime,
//   ZRTestAccumulatedSystemCPUTime           integers, microseconds
//   a task identifier                        dictionary of the six keys above
//   a memory label                           integer, resident private bytes
//   COMMAND_#TH, _#PRTS, _#MREGS             integers, per child process
//   COMMAND_RPRVT, _RSHRD, _RSIZE, _VSIZE    integers, bytes
//   COMMAND_CPU                              real, seconds
//   SubProcesses_ followed by those suffixes the totals over the children
#ifndef PERF_TEST_INFO_H_
#define PERF_TEST_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "perf/test_memory.h"
#include "perf/test_time.h"
#include "platform/plist/value.h"

/// Owns its timing and memory records; the results dictionary comes into
/// being with the first stored value.
struct _ZRTestInfo {
  _ZRTestTime* testTime;
  _ZRTestMemory* testMemory;
  plist::DictionaryPtr resultValues;
};

/// Creates a record with its timing and memory records into *record: 0, or
/// the first failing status (-108), in which case nothing is leaked and
/// *record is not touched.
int32_t ZRTestInfoNew(_ZRTestInfo** record);
/// Frees the record and everything it owns; null is ignored.
void ZRTestInfoFree(_ZRTestInfo* record);
/// The records stay owned by the test info.
_ZRTestTime* ZRTestGetTestTime(_ZRTestInfo* record);
_ZRTestMemory* ZRTestGetTestMemory(_ZRTestInfo* record);

/// Stores value under key (replacing an earlier one): always 0.
int32_t ZRTestSetValueForKey(_ZRTestInfo* record, const std::string& key, plist::ValuePtr value);
int32_t ZRTestSetSInt64ValueForKey(_ZRTestInfo* record, const std::string& key, int64_t value);
int32_t ZRTestSetSInt32ValueForKey(_ZRTestInfo* record, const std::string& key, int32_t value);
int32_t ZRTestSetDoubleValueForKey(_ZRTestInfo* record, const std::string& key, double value);
/// Stores the six durations and totals of the main task's timing.
int32_t ZRTestSetCommonDictionaryValues(_ZRTestInfo* record);

/// The stored value, borrowed; null without a results dictionary or key.
const plist::Value* ZRTestValueForKey(const _ZRTestInfo* record, const std::string& key);
/// Typed reads: false, and *out unchanged, when the dictionary is null, the
/// key absent, the value not a number, or the conversion not exact.
bool ZRTestDoubleDictionaryValueForKey(const plist::Dictionary* d, const std::string& key, double* out);
bool ZRTestDoubleValueForKey(const _ZRTestInfo* record, const std::string& key, double* out);
bool ZRTestSInt64DictionaryValueForKey(const plist::Dictionary* d, const std::string& key, int64_t* out);
bool ZRTestSInt64ValueForKey(const _ZRTestInfo* record, const std::string& key, int64_t* out);
bool ZRTestSInt32DictionaryValueForKey(const plist::Dictionary* d, const std::string& key, int32_t* out);
bool ZRTestSInt32ValueForKey(const _ZRTestInfo* record, const std::string& key, int32_t* out);

/// A file URL: a POSIX path, not a directory.
struct RCURL {
  std::string path;
};
/// Null for a null or empty path. The caller owns it.
std::unique_ptr<RCURL> CreateRCURLFromFilePath(const char* path);

/// Writes the results dictionary to the file at path (creating or replacing
/// it), whole and durable or not at all: 0, or -50 without a results
/// dictionary (no file is made), for a path that is no URL, or when nothing
/// could be written (a full disk leaves no file; a link, FIFO or other
/// special file at path is refused and left alone, as is a directory that
/// is a link or another user's in a sticky folder).
int32_t ZRTestWriteDictionaryToFile(const _ZRTestInfo* record, const char* path);
/// Replaces the results dictionary by the file's (with mutable containers):
/// 0, or -50 when the file holds no dictionary, or is no regular file of at
/// most 1 MiB (a link at path is not followed). The old dictionary is given
/// up first, whatever follows.
int32_t ZRTestReadDictionaryFromFile(_ZRTestInfo* record, const char* path);

/// setenv(name, value, 1) and its result.
int ZRTestSetEnvironmentVariable(const char* name, const char* value);
/// unsetenv(name) and its result.
int ZRTestClearEnvironmentVariable(const char* name);
/// Copies the variable into buffer (capacity *size, always terminated when
/// the capacity is positive) and sets *size to the size the value needs,
/// its length + 1 (1 when unset). True only when the whole value fitted.
bool ZRTestGetEnvironmentVariable(const char* name, char* buffer, int32_t* size);
/// usleep(milliseconds × 1000, in unsigned 32-bit arithmetic) and its result.
int ZRTestSleep(uint32_t milliseconds);

#endif  // PERF_TEST_INFO_H_
