/*
 * Turns the sampler's current sample into text. After each successful libpsamp_sample, main calls
 * CollectHost and CollectRows, which copy figures out of the library into plain structs, and then
 * passes both to FormatTable or FormatJson. Figures with a p_ prefix are the previous reading, and
 * differences against them give the per-interval values. FormatJson also reads the sample number
 * and time from the library, so it must run before the next sample is taken.
 */
#include "sampler/psamp_report.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/text/json_text.h"
#include "platform/text/terminal_text.h"

namespace psamp_command {
namespace {

double Seconds(const libpsamp_timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// Percent of one CPU, with no upper clamp: 0.5 s of CPU time over a 2 s interval gives 25, and 3 s
// over the same interval gives 150. The interval is used only when the process has an earlier
// reading (p_seq not 0) and time has moved on.
double CpuPercent(const psamp& process, const tsamp& sample) {
  const double interval = Seconds(sample.time) - Seconds(sample.p_time);
  if (process.p_seq != 0 && interval > 0) {
    return 100.0 * (Seconds(process.total_time) - Seconds(process.p_total_time)) / interval;
  }
  // Otherwise the average since the process started. A start time at or after the sample gives 0
  // instead of a division by zero or a negative figure.
  const double life = Seconds(sample.time) - Seconds(process.started);
  return life > 0 ? 100.0 * Seconds(process.total_time) / life : 0;
}

// printf-style formatting into a string. Arguments go through C varargs, so a std::string has to
// be passed as c_str().
template <typename... Arguments>
std::string Format(const char* format, Arguments... arguments) {
  // A result longer than 511 characters is cut, so text of unbounded length, such as a command
  // name, is appended to the output directly.
  char text[512];
  snprintf(text, sizeof(text), format, arguments...);
  return text;
}

}  // namespace

// Divides by 1024 until the value drops below 1024: 1536 becomes 1.5K and 50331648 becomes 48M.
std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "K", "M", "G", "T", "P"};
  int unit = 0;
  // The limit of 5 keeps unit inside the array; larger values stay in P, however many digits that
  // takes.
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return Format("%.0fB", bytes);
  return bytes < 10 ? Format("%.1f%s", bytes, units[unit]) : Format("%.0f%s", bytes, units[unit]);
}

// Reads the library's iterator to its end before sorting and cutting, so that a row limit keeps
// the top rows of the whole machine and not the first ones found.
std::vector<ProcessRow> CollectRows(SortKey key, long max_rows) {
  const tsamp& sample = *libpsamp_tsamp();
  std::vector<ProcessRow> rows;
  // With no rows wanted the iterator is left alone; main has then asked the library for neither
  // user nor memory figures.
  if (max_rows == 0) return rows;
  while (const psamp* process = libpsamp_piterate()) {
    ProcessRow row;
    row.pid = process->pid;
    row.ppid = process->ppid;
    const char* user = libpsamp_username(process->uid);
    // An account without a name shows its numeric uid.
    row.user = user != nullptr ? user : std::to_string(process->uid);
    row.state = libpsamp_state_str(process->state);
    row.threads = process->th;
    row.cpu_percent = CpuPercent(*process, sample);
    row.rprvt = process->rprvt;
    row.rshrd = process->rshrd;
    row.vsize = process->vsize;
    // Building a std::string from a null pointer is undefined, so a missing command becomes empty
    // text.
    row.command = process->command != nullptr ? process->command : "";
    rows.push_back(std::move(row));
  }
  // Iteration is in pid order, so a stable sort keeps pid order among equals.
  if (key == SortKey::kCpu) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProcessRow& a, const ProcessRow& b) { return a.cpu_percent > b.cpu_percent; });
  } else if (key == SortKey::kMemory) {
    // Ranks by private plus shared memory: 30M + 10M comes before 35M + 0.
    std::stable_sort(rows.begin(), rows.end(), [](const ProcessRow& a, const ProcessRow& b) {
      return a.rprvt + a.rshrd > b.rprvt + b.rshrd;
    });
  }
  // A negative limit keeps every row, and a limit above the row count changes nothing.
  if (max_rows >= 0 && rows.size() > static_cast<size_t>(max_rows))
    rows.resize(static_cast<size_t>(max_rows));
  return rows;
}

HostLines CollectHost() {
  const tsamp& s = *libpsamp_tsamp();
  HostLines host;
  // The bound is inclusive because states has LIBPSAMP_STATE_MAX + 1 entries. The process total is
  // the sum of these counts, so it agrees with the breakdown and needs no walk over the processes.
  for (uint32_t state = 0; state <= LIBPSAMP_STATE_MAX; ++state) {
    host.states[state] = s.state_breakdown[state];
    host.processes += s.state_breakdown[state];
  }
  host.threads = s.threads;
  for (int i = 0; i < 3; ++i) host.load[i] = s.loadavg[i];
  uint32_t ticks[4];
  uint64_t all = 0;
  for (int i = 0; i < 4; ++i) {
    // The difference is kept modulo 2^32, so a 32-bit counter that wrapped from 4294967290 to 4
    // still gives 10. The sum is 64 bits wide and cannot overflow.
    ticks[i] = s.cpu.cpu_ticks[i] - s.p_cpu.cpu_ticks[i];
    all += ticks[i];
  }
  if (all == 0) {  // no tick since the previous reading: the split since boot
    for (int i = 0; i < 4; ++i) {
      ticks[i] = s.cpu.cpu_ticks[i];
      all += ticks[i];
    }
  }
  // With no ticks at all the percentages keep their initial 0. Ticks of 30 user, 10 system and 60
  // idle give 30, 10 and 60 percent.
  if (all > 0) {
    host.cpu_user = 100.0 * ticks[LIBPSAMP_CPU_USER] / all;
    host.cpu_system = 100.0 * ticks[LIBPSAMP_CPU_SYSTEM] / all;
    host.cpu_idle = 100.0 * ticks[LIBPSAMP_CPU_IDLE] / all;
    host.cpu_nice = 100.0 * ticks[LIBPSAMP_CPU_NICE] / all;
  }
  // Multiplied in 64 bits: 2000000 pages of 4096 bytes are 8192000000 bytes, more than 32 bits
  // hold.
  const uint64_t page = s.pagesize;
  host.memory_total = s.memsize;
  host.memory_free = uint64_t{s.vm_stat.free_count} * page;
  host.memory_active = uint64_t{s.vm_stat.active_count} * page;
  host.memory_inactive = uint64_t{s.vm_stat.inactive_count} * page;
  host.memory_wired = uint64_t{s.vm_stat.wire_count} * page;
  // The swap figures are copied either way; both formatters check swap_valid before showing them.
  host.swap_valid = s.xsu_is_valid != 0;
  host.swap_total = s.xsu.xsu_total;
  host.swap_used = s.xsu.xsu_used;
  const double interval = Seconds(s.time) - Seconds(s.p_time);
  // Rates need an earlier sample and a positive interval; the second condition also guards the
  // division below.
  host.rates = s.seq > 1 && interval > 0;
  // A counter going from 5000 to 8000 in 2 s gives 1500 per second; without rates the result is
  // the counter itself, 8000.
  auto figure = [&](uint64_t current, uint64_t previous) {
    return host.rates ? static_cast<double>(current - previous) / interval : static_cast<double>(current);
  };
  host.net_ipackets = figure(s.net_ipackets, s.p_net_ipackets);
  host.net_opackets = figure(s.net_opackets, s.p_net_opackets);
  host.net_ibytes = figure(s.net_ibytes, s.p_net_ibytes);
  host.net_obytes = figure(s.net_obytes, s.p_net_obytes);
  host.disk_rops = figure(s.disk_rops, s.p_disk_rops);
  host.disk_wops = figure(s.disk_wops, s.p_disk_wops);
  host.disk_rbytes = figure(s.disk_rbytes, s.p_disk_rbytes);
  host.disk_wbytes = figure(s.disk_wbytes, s.p_disk_wbytes);
  return host;
}

// Builds the host lines first and adds the process table only when there are rows.
std::string FormatTable(const HostLines& h, const std::vector<ProcessRow>& rows, bool with_header) {
  std::string out;
  // States 6 and 0 are counted together as halted, so processes in state 0 still appear in the
  // line.
  out += Format(
      "Processes: %u total, %u running, %u sleeping, %u idle, %u stuck, %u stopped, %u halted; %u threads\n",
      h.processes, h.states[1], h.states[3], h.states[4], h.states[2], h.states[5], h.states[6] + h.states[0],
      h.threads);
  out += Format("Load Avg: %.2f, %.2f, %.2f  CPU: %.1f%% user, %.1f%% sys, %.1f%% nice, %.1f%% idle\n",
                h.load[0], h.load[1], h.load[2], h.cpu_user, h.cpu_system, h.cpu_nice, h.cpu_idle);
  // Used memory is total minus free; std::min makes it 0, not a wrapped huge number, should free
  // exceed total.
  out += "Memory: " + HumanBytes(static_cast<double>(h.memory_total)) + " total, " +
         HumanBytes(static_cast<double>(h.memory_total - std::min(h.memory_total, h.memory_free))) +
         " used, " + HumanBytes(static_cast<double>(h.memory_free)) + " free (" +
         HumanBytes(static_cast<double>(h.memory_active)) + " active, " +
         HumanBytes(static_cast<double>(h.memory_inactive)) + " inactive, " +
         HumanBytes(static_cast<double>(h.memory_wired)) + " wired)  Swap: ";
  out += h.swap_valid ? HumanBytes(static_cast<double>(h.swap_used)) + " used of " +
                            HumanBytes(static_cast<double>(h.swap_total))
                      : std::string("none");
  out += "\n";
  // Exactly one of the two suffixes is non-empty, so a figure reads either as a rate or as a total
  // since boot.
  const char* per = h.rates ? "/s" : "";
  const char* since = h.rates ? "" : " (since boot)";
  out += Format("Network: %.0f%s packets in, %.0f%s out; %s%s in, %s%s out%s\n", h.net_ipackets, per,
                h.net_opackets, per, HumanBytes(h.net_ibytes).c_str(), per, HumanBytes(h.net_obytes).c_str(),
                per, since);
  out +=
      Format("Disks: %.0f%s reads, %.0f%s writes; %s%s read, %s%s written%s\n", h.disk_rops, per, h.disk_wops,
             per, HumanBytes(h.disk_rbytes).c_str(), per, HumanBytes(h.disk_wbytes).c_str(), per, since);
  if (rows.empty()) return out;
  out += "\n";
  if (with_header) {
    // The widths match those of the row format below and must change with them. They are minimums:
    // a longer user name pushes its row to the right.
    out += Format("%7s %7s %-8s %-8s %4s %6s %7s %7s %7s %s\n", "PID", "PPID", "USER", "STATE", "THR", "%CPU",
                  "RPRVT", "RSHRD", "VSIZE", "COMMAND");
  }
  for (const ProcessRow& row : rows) {
    // Names come from other users' processes: escaped, so that none can drive this terminal or
    // split its row.
    out += Format("%7d %7d %-8s %-8s %4u %6.1f %7s %7s %7s ", row.pid, row.ppid,
                  text::ForTerminal(row.user).c_str(), row.state.c_str(), row.threads, row.cpu_percent,
                  HumanBytes(static_cast<double>(row.rprvt)).c_str(),
                  HumanBytes(static_cast<double>(row.rshrd)).c_str(),
                  HumanBytes(static_cast<double>(row.vsize)).c_str());
    text::AppendForTerminal(row.command, &out);
    out += '\n';
  }
  return out;
}

// Assembles the object by hand: each member before rows brings its own trailing comma, and rows
// comes last without one. Sizes are exact bytes, not the rounded units of the table.
std::string FormatJson(const HostLines& h, const std::vector<ProcessRow>& rows) {
  const tsamp& s = *libpsamp_tsamp();
  std::string out = "{";
  out += Format("\"sample\":%u,\"time\":%.6f,", s.seq, Seconds(s.time));
  out += Format("\"processes\":%u,\"threads\":%u,\"states\":{", h.processes, h.threads);
  for (uint32_t state = 0; state <= LIBPSAMP_STATE_MAX; ++state) {
    out += Format("%s\"%s\":%u", state == 0 ? "" : ",", libpsamp_state_str(state), h.states[state]);
  }
  out += Format("},\"load\":[%.2f,%.2f,%.2f],", h.load[0], h.load[1], h.load[2]);
  out += Format("\"cpu\":{\"user\":%.2f,\"system\":%.2f,\"nice\":%.2f,\"idle\":%.2f},", h.cpu_user,
                h.cpu_system, h.cpu_nice, h.cpu_idle);
  out += Format("\"memory\":{\"total\":%" PRIu64 ",\"free\":%" PRIu64 ",\"active\":%" PRIu64
                ",\"inactive\":%" PRIu64 ",\"wired\":%" PRIu64 "},",
                h.memory_total, h.memory_free, h.memory_active, h.memory_inactive, h.memory_wired);
  if (h.swap_valid) {
    out += Format("\"swap\":{\"total\":%" PRIu64 ",\"used\":%" PRIu64 "},", h.swap_total, h.swap_used);
  } else {
    // The key is present even without valid swap figures, so a reader can tell null from a swap of
    // size 0.
    out += "\"swap\":null,";
  }
  // Tells the reader whether the network and disk numbers that follow are rates or totals since
  // boot.
  out += Format("\"per_second\":%s,", h.rates ? "true" : "false");
  out +=
      Format("\"network\":{\"packets_in\":%.0f,\"packets_out\":%.0f,\"bytes_in\":%.0f,\"bytes_out\":%.0f},",
             h.net_ipackets, h.net_opackets, h.net_ibytes, h.net_obytes);
  out += Format("\"disks\":{\"reads\":%.0f,\"writes\":%.0f,\"bytes_read\":%.0f,\"bytes_written\":%.0f},",
                h.disk_rops, h.disk_wops, h.disk_rbytes, h.disk_wbytes);
  // Written even when there are no rows, as an empty array.
  out += "\"rows\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const ProcessRow& row = rows[i];
    out += Format("%s{\"pid\":%d,\"ppid\":%d,\"user\":", i == 0 ? "" : ",", row.pid, row.ppid);
    // JsonString supplies the surrounding quotes as well, which is why the format before it ends
    // at the colon.
    out += text::JsonString(row.user);
    out += Format(",\"state\":\"%s\",\"threads\":%u,\"cpu_percent\":%.2f,\"rprvt\":%" PRIu64
                  ",\"rshrd\":%" PRIu64 ",\"vsize\":%" PRIu64 ",\"command\":",
                  row.state.c_str(), row.threads, row.cpu_percent, row.rprvt, row.rshrd, row.vsize);
    out += text::JsonString(row.command) + "}";
  }
  // The newline ends the sample, so repeated samples form one object per line.
  return out + "]}\n";
}

}  // namespace psamp_command
