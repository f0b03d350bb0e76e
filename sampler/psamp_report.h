// What the psamp command shows of one sample: the host lines, the process rows in the order asked
// for, as a table for people or as one JSON object per sample.

#ifndef SAMPLER_PSAMP_REPORT_H_
#define SAMPLER_PSAMP_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sampler/libpsamp.h"

namespace psamp_command {

enum class SortKey { kCpu, kMemory, kPid };

struct ProcessRow {
  int32_t pid = 0, ppid = 0;
  std::string user;  // the account name, or the uid when it has none
  std::string state;
  uint32_t threads = 0;
  double cpu_percent = 0;  // over the last interval, or over the process's life on a first sample
  uint64_t rprvt = 0, rshrd = 0, vsize = 0;
  std::string command;
};

/// Host figures of a sample: CPU split over the last interval (the time since start on a first
/// sample), memory and swap now, network and disk rates over the last interval (totals since boot
/// on a first sample).
struct HostLines {
  uint32_t processes = 0, threads = 0;
  uint32_t states[LIBPSAMP_STATE_MAX + 1] = {};
  float load[3] = {};
  double cpu_user = 0, cpu_system = 0, cpu_idle = 0, cpu_nice = 0;  // percent
  uint64_t memory_total = 0, memory_free = 0, memory_active = 0, memory_inactive = 0, memory_wired = 0;
  bool swap_valid = false;
  uint64_t swap_total = 0, swap_used = 0;
  bool rates = false;  // the network and disk figures are per second (else totals since boot)
  double net_ipackets = 0, net_opackets = 0, net_ibytes = 0, net_obytes = 0;
  double disk_rops = 0, disk_wops = 0, disk_rbytes = 0, disk_wbytes = 0;
};

/// The rows of the current sample, sorted (CPU and memory descending, pid ascending), at most
/// `max_rows` of them (all when negative).
std::vector<ProcessRow> CollectRows(SortKey key, long max_rows);

/// The host figures of the current sample.
HostLines CollectHost();

/// The host lines and the table, as people read them.
std::string FormatTable(const HostLines& host, const std::vector<ProcessRow>& rows, bool with_header);

/// One JSON object on one line.
std::string FormatJson(const HostLines& host, const std::vector<ProcessRow>& rows);

/// "512K", "48.0M", "1.2G": binary units, one decimal below 10.
std::string HumanBytes(double bytes);

}  // namespace psamp_command

#endif  // SAMPLER_PSAMP_REPORT_H_
