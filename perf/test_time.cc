/*
 * Measures wall-clock and CPU time between a begin and an end, and keeps running totals across
 * repeated intervals. A begin fills the start fields of the caller's record, or they are read from
 * an environment variable written elsewhere; the end samples again, subtracts and adds to the
 * totals. Start values must therefore be in place before an end. The getters read the stored
 * results, and the dictionary builder goes through them to produce the reported numbers.
 */
#include "perf/test_time.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <new>

#include "perf/results_keys.h"

namespace {

uint64_t MonotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened to 64 bits before multiplying, so the product is not cut to 32 bits: 5
  // s and 250 ns give 5000000250.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void ZeroTimes(struct rusage* usage) {
  usage->ru_utime.tv_sec = 0;
  usage->ru_utime.tv_usec = 0;
  usage->ru_stime.tv_sec = 0;
  usage->ru_stime.tv_usec = 0;
}

// Microseconds between two times: each difference as a signed 32-bit
// integer, the sum formed in double precision, truncated toward zero.
int64_t CpuMicroseconds(const struct timeval& start, const struct timeval& end) {
  // The microsecond difference may be negative and then borrows from the seconds: from 1 s 900000
  // µs to 3 s 100000 µs is 2 × 1000000 − 800000 = 1200000. Products of this size are exact in a
  // double.
  const int32_t seconds = static_cast<int32_t>(end.tv_sec - start.tv_sec);
  const int32_t micros = static_cast<int32_t>(end.tv_usec - start.tv_usec);
  return static_cast<int64_t>(static_cast<double>(seconds) * 1000000.0 + static_cast<double>(micros));
}

// Two's-complement addition: the totals wrap modulo 2^64.
int64_t WrappingAdd(int64_t a, int64_t b) {
  // Adding as unsigned keeps an overflow defined, which signed addition would not.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

int32_t ZRTestTimeNew(_ZRTestTime** record) {
  *record = new (std::nothrow) _ZRTestTime();
  return *record ? 0 : -108;
}

void ZRTestTimeFree(_ZRTestTime* record) { delete record; }

void ZRTestTimeBegin(_ZRTestTime* record) { ZRTestTimeBeginInternal(record, 0); }

void ZRTestTimeBeginWithResetting(_ZRTestTime* record) { ZRTestTimeBeginInternal(record, 1); }

void ZRTestTimeBeginInternal(_ZRTestTime* record, uint8_t reset) {
  record->startTime = MonotonicNow();
  if (reset) {
    // With zero start times, the next end reports all CPU time the process has used so far, while
    // wall time still counts from the reading above.
    ResetCPUUsageTimes(record);
  } else {
    getrusage(RUSAGE_SELF, &record->startUsage);
  }
}

void ResetCPUUsageTimes(_ZRTestTime* record) {
  ZeroTimes(&record->startUsage);
  ZeroTimes(&record->endUsage);
}

void ZRTestTimeEnd(_ZRTestTime* record) {
  // The clock is read before the usage call, so that call's own cost stays out of the wall time.
  record->endTime = MonotonicNow();
  getrusage(RUSAGE_SELF, &record->endUsage);

  const int64_t user = CpuMicroseconds(record->startUsage.ru_utime, record->endUsage.ru_utime);
  record->durationCPUUser = user;
  // Repeated ends add overlapping spans: ends at 10 ms and 25 ms after one begin add 10000 and
  // 25000, a total of 35000 µs.
  record->accumulatedCPUUser = WrappingAdd(record->accumulatedCPUUser, user);

  const int64_t system = CpuMicroseconds(record->startUsage.ru_stime, record->endUsage.ru_stime);
  record->durationCPUSystem = system;
  record->accumulatedCPUSystem = WrappingAdd(record->accumulatedCPUSystem, system);

  const uint64_t elapsed_ns = record->endTime - record->startTime;
  // The fraction of a microsecond is dropped at each end, before totalling: 1234567 ns becomes
  // 1234.
  const uint64_t wall_us = static_cast<uint64_t>(static_cast<double>(elapsed_ns) * 0.001);
  record->durationWallClock = wall_us;
  record->accumulatedWallClock += wall_us;
}

int64_t ZRTestTimeGetDurationWallClock(const _ZRTestTime* record) {
  return static_cast<int64_t>(record->durationWallClock);
}
int64_t ZRTestTimeGetAccumulatedWallClock(const _ZRTestTime* record) {
  return static_cast<int64_t>(record->accumulatedWallClock);
}
int64_t ZRTestTimeGetDurationCPUUser(const _ZRTestTime* record) { return record->durationCPUUser; }
int64_t ZRTestTimeGetAccumulatedCPUUser(const _ZRTestTime* record) { return record->accumulatedCPUUser; }
int64_t ZRTestTimeGetDurationCPUSystem(const _ZRTestTime* record) { return record->durationCPUSystem; }
int64_t ZRTestTimeGetAccumulatedCPUSystem(const _ZRTestTime* record) { return record->accumulatedCPUSystem; }

plist::DictionaryPtr ZRTestTimeCreateDictionaryWithCommmonTimeValues(const _ZRTestTime* record) {
  // Each call builds a separate snapshot; a later end does not alter a dictionary already
  // returned.
  auto d = std::make_shared<plist::Dictionary>();
  d->Set(perf::kWallClockTimeKey, plist::Number::SInt64(ZRTestTimeGetDurationWallClock(record)));
  d->Set(perf::kAccumulatedWallClockTimeKey,
         plist::Number::SInt64(ZRTestTimeGetAccumulatedWallClock(record)));
  d->Set(perf::kUserCpuTimeKey, plist::Number::SInt64(ZRTestTimeGetDurationCPUUser(record)));
  d->Set(perf::kAccumulatedUserCpuTimeKey, plist::Number::SInt64(ZRTestTimeGetAccumulatedCPUUser(record)));
  d->Set(perf::kSystemCpuTimeKey, plist::Number::SInt64(ZRTestTimeGetDurationCPUSystem(record)));
  d->Set(perf::kAccumulatedSystemCpuTimeKey,
         plist::Number::SInt64(ZRTestTimeGetAccumulatedCPUSystem(record)));
  return d;
}

int32_t ZRTestWriteStartTimeToEnvVar(const _ZRTestTime* record, const char* name) {
  char* text = nullptr;
  // The start time travels as two 32-bit halves, so each fits an unsigned long even where that
  // type has 32 bits: 5000000250 is written as 1 and 705032954.
  const int n =
      asprintf(&text, "%lu %lu %ld %d %ld %d\n", static_cast<unsigned long>(record->startTime >> 32),
               static_cast<unsigned long>(record->startTime & 0xFFFFFFFFu),
               static_cast<long>(record->startUsage.ru_utime.tv_sec),
               static_cast<int>(record->startUsage.ru_utime.tv_usec),
               static_cast<long>(record->startUsage.ru_stime.tv_sec),
               static_cast<int>(record->startUsage.ru_stime.tv_usec));
  if (n < 0 || !text) {
    fputs("asprintf returned null buffer\n", stderr);
    return -50;
  }
  // setenv copies the text, which is why the buffer can be freed right after.
  if (setenv(name, text, 1) != 0) perror("setenv");
  free(text);
  return 0;
}

int32_t ZRTestReadStartTimeFromEnvVar(_ZRTestTime* record, const char* name) {
  const char* value = getenv(name);
  if (!value) {
    fprintf(stderr, "Environment variable %s not set\n", name);
    return -50;
  }
  unsigned long high = 0, low = 0;
  long user_s = 0, system_s = 0;
  int user_us = 0, system_us = 0;
  // Scanning into locals lets the count decide which fields are stored. Blank text yields EOF,
  // which is negative, so nothing is stored and the call fails.
  const int got =
      sscanf(value, "%lu %lu %ld %d %ld %d", &high, &low, &user_s, &user_us, &system_s, &system_us);
  // The fields converted before a failure are stored, as a scan straight
  // into the record would leave them.
  if (got >= 1) record->startTime = (static_cast<uint64_t>(high) << 32) | (record->startTime & 0xFFFFFFFFu);
  // Each half is replaced separately, keeping the other; the mask stops an oversized low number
  // from spilling into the high half.
  if (got >= 2) record->startTime = (record->startTime & ~uint64_t{0xFFFFFFFFu}) | (low & 0xFFFFFFFFu);
  if (got >= 3) record->startUsage.ru_utime.tv_sec = user_s;
  if (got >= 4) record->startUsage.ru_utime.tv_usec = user_us;
  if (got >= 5) record->startUsage.ru_stime.tv_sec = system_s;
  if (got >= 6) record->startUsage.ru_stime.tv_usec = system_us;
  if (got == 6) return 0;
  fprintf(stderr, "Failed to scan all data from environment variable %s (expected %d, got %d)\n", name, 6,
          got);
  return -50;
}
