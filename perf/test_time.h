// Timing records: the wall-clock and CPU time of one task of this process.
//
// A begin takes the start values (a monotonic clock reading and the
// process's resource usage); each end takes the end values, stores the
// duration of that interval and adds it to totals that live as long as the
// record. Instead of a begin, the start values can come from an environment
// variable that another process wrote, so that one measurement can span a
// process launch: the clock is CLOCK_MONOTONIC, system-wide, and its raw
// reading is in nanoseconds, so readings of two processes compare.
//
// The start-time variable holds one line of six decimal numbers separated by
// single spaces, written with "%lu %lu %ld %d %ld %d\n":
//   1  high 32 bits of startTime        unsigned
//   2  low 32 bits of startTime         unsigned
//   3  user seconds of startUsage       signed
//   4  user microseconds of startUsage  signed
//   5  system seconds of startUsage     signed
//   6  system microseconds of startUsage signed
// The reader accepts any white space between fields and no final newline.
#ifndef PERF_TEST_TIME_H_
#define PERF_TEST_TIME_H_

#include <sys/resource.h>

#include <cstdint>

#include "platform/plist/value.h"

/// One task's timing. Created zero-filled by ZRTestTimeNew; the accumulated
/// fields change only in ZRTestTimeEnd, which adds to them (modulo 2^64).
/// Durations are in microseconds; of the usage records only the user and
/// system times are used.
struct _ZRTestTime {
  struct rusage startUsage;
  struct rusage endUsage;
  uint64_t startTime;  // monotonic clock, nanoseconds
  uint64_t endTime;
  uint64_t durationWallClock;
  uint64_t accumulatedWallClock;
  int64_t durationCPUUser;
  int64_t accumulatedCPUUser;
  int64_t durationCPUSystem;
  int64_t accumulatedCPUSystem;
};

/// Allocates a zero-filled record into *record: 0, or -108 (and null) when
/// memory is exhausted.
int32_t ZRTestTimeNew(_ZRTestTime** record);
/// Frees the record; null is ignored.
void ZRTestTimeFree(_ZRTestTime* record);

/// Starts an interval now, sampling the process's usage.
void ZRTestTimeBegin(_ZRTestTime* record);
/// Starts an interval now whose CPU times count from the start of the
/// process: the usage is not sampled but zeroed.
void ZRTestTimeBeginWithResetting(_ZRTestTime* record);
void ZRTestTimeBeginInternal(_ZRTestTime* record, uint8_t reset);
/// Zeroes the user and system times of both usage records, nothing else.
void ResetCPUUsageTimes(_ZRTestTime* record);
/// Ends the interval: stores its durations and adds them to the totals. May
/// be repeated; each repetition measures again from the same start.
void ZRTestTimeEnd(_ZRTestTime* record);

int64_t ZRTestTimeGetDurationWallClock(const _ZRTestTime* record);
int64_t ZRTestTimeGetAccumulatedWallClock(const _ZRTestTime* record);
int64_t ZRTestTimeGetDurationCPUUser(const _ZRTestTime* record);
int64_t ZRTestTimeGetAccumulatedCPUUser(const _ZRTestTime* record);
int64_t ZRTestTimeGetDurationCPUSystem(const _ZRTestTime* record);
int64_t ZRTestTimeGetAccumulatedCPUSystem(const _ZRTestTime* record);

/// A new dictionary of the six durations and totals as signed 64-bit
/// numbers, under the results file's time keys. The caller owns it.
plist::DictionaryPtr ZRTestTimeCreateDictionaryWithCommmonTimeValues(const _ZRTestTime* record);

/// Writes the start values into the variable (replacing it): 0, or -50 when
/// no text could be made. A failed setenv is printed, not returned.
int32_t ZRTestWriteStartTimeToEnvVar(const _ZRTestTime* record, const char* name);
/// Replaces the start values by those in the variable: 0, or -50 with a
/// message on standard error when it is unset or holds fewer than six
/// numbers (the fields read before the failure are stored all the same).
int32_t ZRTestReadStartTimeFromEnvVar(_ZRTestTime* record, const char* name);

#endif  // PERF_TEST_TIME_H_
