/*
 * Holds the record of one measured test: its times, its memory samples and a dictionary of result
 * values, which is what gets written to and read from a file. The times reach the file only after
 * ZRTestSetCommonDictionaryValues has copied them into the dictionary, so that call belongs after
 * the timing and before the write. Functions with a status return 0 on success.
 */
#include "perf/test_info.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "perf/results_keys.h"
#include "platform/plist/xml.h"

// All or nothing: the caller's pointer is set only once both parts exist, and on failure it keeps
// its old value.
int32_t ZRTestInfoNew(_ZRTestInfo** record) {
  _ZRTestInfo* info = new (std::nothrow) _ZRTestInfo();
  if (!info) return -108;
  int32_t status = ZRTestTimeNew(&info->testTime);
  if (status == 0) status = ZRTestMemoryNew(&info->testMemory);
  if (status != 0) {
    // Also releases a half-made record, when the time record was made and the memory record was
    // not.
    ZRTestInfoFree(info);
    return status;
  }
  *record = info;
  return 0;
}

void ZRTestInfoFree(_ZRTestInfo* record) {
  if (!record) return;
  ZRTestTimeFree(record->testTime);
  ZRTestMemoryFree(record->testMemory);
  delete record;
}

_ZRTestTime* ZRTestGetTestTime(_ZRTestInfo* record) { return record->testTime; }
_ZRTestMemory* ZRTestGetTestMemory(_ZRTestInfo* record) { return record->testMemory; }

int32_t ZRTestSetValueForKey(_ZRTestInfo* record, const std::string& key, plist::ValuePtr value) {
  // The dictionary is made at the first store, so a null one means that nothing has been stored,
  // and the write function refuses such a record.
  if (!record->resultValues) record->resultValues = std::make_shared<plist::Dictionary>();
  record->resultValues->Set(key, std::move(value));
  return 0;
}

int32_t ZRTestSetSInt64ValueForKey(_ZRTestInfo* record, const std::string& key, int64_t value) {
  return ZRTestSetValueForKey(record, key, plist::Number::SInt64(value));
}

int32_t ZRTestSetSInt32ValueForKey(_ZRTestInfo* record, const std::string& key, int32_t value) {
  return ZRTestSetValueForKey(record, key, plist::Number::SInt32(value));
}

int32_t ZRTestSetDoubleValueForKey(_ZRTestInfo* record, const std::string& key, double value) {
  return ZRTestSetValueForKey(record, key, plist::Number::Float64(value));
}

// Copies the six times as they stand now. Timing that goes on afterwards does not change the
// stored numbers until this is called again.
int32_t ZRTestSetCommonDictionaryValues(_ZRTestInfo* record) {
  const _ZRTestTime* t = record->testTime;
  ZRTestSetSInt64ValueForKey(record, perf::kWallClockTimeKey, ZRTestTimeGetDurationWallClock(t));
  ZRTestSetSInt64ValueForKey(record, perf::kAccumulatedWallClockTimeKey,
                             ZRTestTimeGetAccumulatedWallClock(t));
  ZRTestSetSInt64ValueForKey(record, perf::kUserCpuTimeKey, ZRTestTimeGetDurationCPUUser(t));
  ZRTestSetSInt64ValueForKey(record, perf::kAccumulatedUserCpuTimeKey, ZRTestTimeGetAccumulatedCPUUser(t));
  ZRTestSetSInt64ValueForKey(record, perf::kSystemCpuTimeKey, ZRTestTimeGetDurationCPUSystem(t));
  ZRTestSetSInt64ValueForKey(record, perf::kAccumulatedSystemCpuTimeKey,
                             ZRTestTimeGetAccumulatedCPUSystem(t));
  return 0;
}

// The caller does not own the result: it belongs to the dictionary, which
// ZRTestReadDictionaryFromFile drops from the record. Null stands both for a missing key and for a
// record without values.
const plist::Value* ZRTestValueForKey(const _ZRTestInfo* record, const std::string& key) {
  return record->resultValues ? record->resultValues->Find(key) : nullptr;
}

namespace {

// Only numbers count here (not booleans), and only exact conversions.
template <class T>
bool TypedRead(const plist::Dictionary* d, const std::string& key, T* out) {
  const plist::Number* n = d ? plist::As<plist::Number>(d->Find(key)) : nullptr;
  T converted;
  // The conversion goes through a local, so *out keeps the caller's value when the key is missing,
  // is not a number or does not convert.
  if (!n || !n->Get(&converted)) return false;
  *out = converted;
  return true;
}

}  // namespace

bool ZRTestDoubleDictionaryValueForKey(const plist::Dictionary* d, const std::string& key, double* out) {
  return TypedRead(d, key, out);
}
bool ZRTestDoubleValueForKey(const _ZRTestInfo* record, const std::string& key, double* out) {
  return TypedRead(record->resultValues.get(), key, out);
}
bool ZRTestSInt64DictionaryValueForKey(const plist::Dictionary* d, const std::string& key, int64_t* out) {
  return TypedRead(d, key, out);
}
bool ZRTestSInt64ValueForKey(const _ZRTestInfo* record, const std::string& key, int64_t* out) {
  return TypedRead(record->resultValues.get(), key, out);
}
bool ZRTestSInt32DictionaryValueForKey(const plist::Dictionary* d, const std::string& key, int32_t* out) {
  return TypedRead(d, key, out);
}
bool ZRTestSInt32ValueForKey(const _ZRTestInfo* record, const std::string& key, int32_t* out) {
  return TypedRead(record->resultValues.get(), key, out);
}

std::unique_ptr<RCURL> CreateRCURLFromFilePath(const char* path) {
  // A null path and an empty one both give null, which the file functions turn into -50.
  if (!path || !*path) return nullptr;
  return std::unique_ptr<RCURL>(new RCURL{path});
}

// The one status -50 covers a record without values, a missing path and a failed write, so a
// caller cannot tell them apart.
int32_t ZRTestWriteDictionaryToFile(const _ZRTestInfo* record, const char* path) {
  if (!record->resultValues) return -50;
  std::unique_ptr<RCURL> url = CreateRCURLFromFilePath(path);
  if (!url) return -50;
  // The directory is the harness's to name; the file in it is ours, and
  // nothing planted at its name (a link, a FIFO) is followed or opened.
  return plist::WriteDictionaryFile(url->path, *record->resultValues, nullptr,
                                    files::DirectoryTrust::kNamedByUser)
             ? 0
             : -50;
}

int32_t ZRTestReadDictionaryFromFile(_ZRTestInfo* record, const char* path) {
  // The old values go first, so a failed read leaves the record empty and never with results from
  // before.
  record->resultValues.reset();
  std::unique_ptr<RCURL> url = CreateRCURLFromFilePath(path);
  if (!url) return -50;
  plist::DictionaryPtr d = plist::ReadDictionaryFile(url->path, nullptr, files::kResultsFile);
  if (!d) return -50;
  record->resultValues = std::move(d);
  return 0;
}

// The final 1 makes setenv replace a value that is already set.
int ZRTestSetEnvironmentVariable(const char* name, const char* value) { return setenv(name, value, 1); }

int ZRTestClearEnvironmentVariable(const char* name) { return unsetenv(name); }

// On entry *size is the buffer's capacity, on return the bytes the value needs with its
// terminator. For the value "abc", a capacity of 4 gives the whole text and true; a capacity of 2
// gives "a", a size of 4 and false. A capacity of 0 leaves the buffer alone and only asks for the
// size.
bool ZRTestGetEnvironmentVariable(const char* name, char* buffer, int32_t* size) {
  const int32_t capacity = *size;
  const char* value = getenv(name);
  if (!value) {
    if (capacity > 0) buffer[0] = '\0';
    *size = 1;
    // An unset variable and an empty one both report a size of 1; with room in the buffer, the
    // result tells them apart, being true for the empty one.
    return false;
  }
  const size_t length = strlen(value);
  if (capacity > 0) {
    strncpy(buffer, value, static_cast<size_t>(capacity));
    // strncpy adds no terminator when the value fills the buffer, so the last byte is given up for
    // one.
    buffer[capacity - 1] = '\0';
  }
  *size = static_cast<int32_t>(length + 1);
  return capacity > 0 && static_cast<size_t>(capacity) >= length + 1;
}

int ZRTestSleep(uint32_t milliseconds) { return usleep(milliseconds * 1000u); }
