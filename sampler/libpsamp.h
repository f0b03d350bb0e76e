// libpsamp: samples every process on the machine and the host's CPU, memory, swap, network and
// disk counters.
//
// Each libpsamp_sample takes one snapshot and keeps it in process-global state until the next:
// the sample record (libpsamp_tsamp) and one process sample per process, walked with
// libpsamp_piterate in pid order or in an order of the caller's (libpsamp_psort). Prefix b_ marks a
// value taken at the first sample (or at start), p_ the value of the previous sample, so callers
// can form per-interval differences. Sizes are bytes.
//
// Use: libpsamp_init, then any number of libpsamp_sample each followed by iteration, then
// libpsamp_fini; a later libpsamp_init starts from scratch. Operations that can fail return false
// on success and true on failure, and report every failure through the print callback first.
// Iterating or sorting before the first sample, and a state above LIBPSAMP_STATE_MAX, are
// programming errors that stop the process.
//
// Not reentrant, no locks: one thread uses the library from libpsamp_init to libpsamp_fini.

#ifndef SAMPLER_LIBPSAMP_H_
#define SAMPLER_LIBPSAMP_H_

#include <cstdint>

/// Seconds and microseconds.
struct libpsamp_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

/// Host CPU ticks: user, system, idle, nice (each wraps at 32 bits).
struct libpsamp_cpu_load {
  uint32_t cpu_ticks[4];
};
inline constexpr int LIBPSAMP_CPU_USER = 0;
inline constexpr int LIBPSAMP_CPU_SYSTEM = 1;
inline constexpr int LIBPSAMP_CPU_IDLE = 2;
inline constexpr int LIBPSAMP_CPU_NICE = 3;

/// Host virtual-memory counters: page counts, then event counts; those Linux does not keep are 0.
struct libpsamp_vm_stat {
  uint32_t free_count, active_count, inactive_count, wire_count;
  uint32_t zero_fill_count, reactivations, pageins, pageouts, faults;
  uint32_t cow_faults, lookups, hits, purgeable_count, purges, speculative_count;
};

struct libpsamp_swap_usage {
  uint64_t xsu_total, xsu_avail, xsu_used;
  uint32_t xsu_pagesize;
  int32_t xsu_encrypted;
};

/// Event counters of a task; those Linux does not keep are 0.
struct libpsamp_events {
  int32_t faults, pageins, cow_faults, messages_sent, messages_received, syscalls_mach, syscalls_unix, csw;
};

inline constexpr uint32_t LIBPSAMP_STATE_MAX = 7;

/// The latest sample.
struct tsamp {
  uint32_t seq;     // 0 after start, 1 for the first sample, +1 per sample
  uint32_t nprocs;  // records placed by the last libpsamp_psort
  libpsamp_cpu_load cpu, b_cpu, p_cpu;
  float loadavg[3];
  libpsamp_timeval time, b_time, p_time;
  uint32_t threads;
  uint32_t pagesize;
  uint64_t memsize;
  libpsamp_vm_stat vm_stat, b_vm_stat, p_vm_stat;
  int32_t purgeable_is_valid;
  libpsamp_swap_usage xsu;
  int32_t xsu_is_valid;
  uint32_t reg;
  uint64_t rshrd;  // resident bytes of the shared memory objects, each counted once
  uint64_t rprvt;
  uint64_t vsize;
  uint64_t fw_private;
  uint64_t fw_vsize;
  uint32_t fw_code_count;
  uint64_t fw_code, fw_data, fw_readonly;
  uint32_t state_breakdown[LIBPSAMP_STATE_MAX + 1];
  uint64_t net_ipackets, b_net_ipackets, p_net_ipackets;
  uint64_t net_opackets, b_net_opackets, p_net_opackets;
  uint64_t net_ibytes, b_net_ibytes, p_net_ibytes;
  uint64_t net_obytes, b_net_obytes, p_net_obytes;
  uint64_t disk_rops, b_disk_rops, p_disk_rops;
  uint64_t disk_wops, b_disk_wops, p_disk_wops;
  uint64_t disk_rbytes, b_disk_rbytes, p_disk_rbytes;
  uint64_t disk_wbytes, b_disk_wbytes, p_disk_wbytes;
};

/// What iteration hands out for one process. Owned by the library: valid until the next sample,
/// sort or libpsamp_fini.
struct psamp {
  uint32_t uid;  // effective user id
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;
  uint64_t rsize;
  uint64_t vsize;  // after the corrections of the region walk
  uint64_t rprvt;
  uint64_t vprvt;
  uint64_t rshrd;
  uint64_t fw_private;
  uint64_t empty;  // size of the regions without a memory object
  uint32_t reg;    // regions counted
  uint64_t p_rsize, p_vprvt, p_vsize, p_rprvt, p_rshrd, p_empty;
  uint32_t th;   // threads
  uint32_t prt;  // port names (open descriptors)
  uint32_t p_prt;
  uint32_t state;  // 0 to LIBPSAMP_STATE_MAX; names in libpsamp_state_str
  libpsamp_timeval total_time, b_total_time, p_total_time;  // CPU time used
  libpsamp_events events, b_events, p_events;
  char* command;
  uint32_t seq;    // the sample that saw the process last
  uint32_t p_seq;  // the value seq had before; 0 for a process seen for the first time
  libpsamp_timeval started;
  int32_t cputype;  // read once when first seen; 0 when unknown
};

/// Receives every error message; the result is ignored.
typedef int libpsamp_print_t(void* a_data, const char* a_format, ...);

/// A sort order: -1 when `a_a` must come before `a_b`.
typedef int libpsamp_sort_t(void* a_data, const psamp* a_a, const psamp* a_b);

/// Starts the library. Without a callback, messages are dropped.
bool libpsamp_init(libpsamp_print_t* a_print, void* a_data);
/// Releases every record, table and buffer.
void libpsamp_fini();
/// Takes one sample. `a_reg` walks the memory regions of every process (otherwise only those of
/// processes seen for the first time, from the kernel's memory counters); `a_fw` scans the shared-library
/// ranges every interval-th sample.
bool libpsamp_sample(bool a_reg, bool a_fw);
/// Sets the framework-scan interval; true, and nothing changes, unless 1 <= interval <= 99.
bool libpsamp_set_interval(uint32_t a_interval);

/// Figures of a process sample that cost a sample reads of their own for every process, beyond
/// those it always reads (pid, ppid, pgrp, command, start time, state, threads and CPU time).
inline constexpr uint32_t LIBPSAMP_FIGURES_USER = 0x01;  // uid
/// rsize, vsize, rprvt, vprvt, rshrd, fw_private, empty, reg and their previous values: without it
/// no region is walked and the totals of the sample record made of them (reg, rshrd, rprvt,
/// vsize, fw_private) are 0.
inline constexpr uint32_t LIBPSAMP_FIGURES_MEMORY = 0x02;
inline constexpr uint32_t LIBPSAMP_FIGURES_PORTS = 0x04;    // prt, p_prt
inline constexpr uint32_t LIBPSAMP_FIGURES_EVENTS = 0x08;   // events, b_events, p_events
inline constexpr uint32_t LIBPSAMP_FIGURES_CPUTYPE = 0x10;  // cputype
inline constexpr uint32_t LIBPSAMP_FIGURES_ALL = 0x1F;
/// Chooses the figures the following samples read: LIBPSAMP_FIGURES_ALL from libpsamp_init on.
/// A sample reads none of the figures left out and sets them to 0 in every record, their first
/// and previous values too, so a process is never counted as a zombie for a read it did not
/// need. cputype is read once, when a process is first seen: a record first seen without
/// LIBPSAMP_FIGURES_CPUTYPE keeps 0 until a region walk needs the type. True, and nothing
/// changes, for a bit outside LIBPSAMP_FIGURES_ALL.
bool libpsamp_set_figures(uint32_t a_figures);
const tsamp* libpsamp_tsamp();

/// The next current process sample, or null at the end; the call after null starts again.
psamp* libpsamp_piterate();
/// Orders the current processes by `a_sort` for the following iteration; equal ones keep pid order.
void libpsamp_psort(libpsamp_sort_t* a_sort, void* a_data);
/// Region walks of one process from the next sample on: 0 as the sample says, 1 off, 2 on.
/// True when there is no record for the pid.
bool libpsamp_preg(int32_t a_pid, uint32_t a_preg);
/// The name of a state ("zombie", "running", …).
const char* libpsamp_state_str(uint32_t a_state);
/// The account name of a user id (at most 8 characters), cached; null for an unknown user.
const char* libpsamp_username(uint32_t a_uid);

#endif  // SAMPLER_LIBPSAMP_H_
