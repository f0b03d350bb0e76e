// The host-wide figures of ProcKernel (see proc_kernel.h for what each is made of).

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <memory>

#include "platform/kernel/proc_kernel.h"

namespace kernel {
namespace {

// Each call searches from the start of the text, so callers may ask for keys in whatever order
// suits them, at the price of one scan per key.
uint64_t KeyNumber(std::string_view text, std::string_view key) {
  size_t from = 0;
  return FindKeyNumber(text, key, &from);
}

// Maps the three type numbers that have a constant and passes others through unchanged, so an
// unlisted type keeps its own value.
int32_t InterfaceType(uint64_t arp_type) {
  switch (arp_type) {
    case 1:
      return kInterfaceEthernet;
    case 772:
      return kInterfaceLoopback;
    case 512:
      return kInterfacePointToPoint;
    default:
      return static_cast<int32_t>(arp_type);
  }
}

}  // namespace

bool ProcKernel::PhysicalMemory(uint64_t* bytes, int* error) {
  // meminfo states its figures in kB, hence the factor below: a MemTotal of 2048 becomes 2097152
  // bytes.
  if ((*error = ReadRootFile("proc/meminfo")) != 0) return false;
  *bytes = KeyNumber(small_.text(), "MemTotal:") * 1024;
  return true;
}

// A limit above INT32_MAX is reported as INT32_MAX, so the result also fits a signed 32-bit
// integer.
bool ProcKernel::ArgumentMax(uint32_t* bytes, int* error) {
  const long max = sysconf(_SC_ARG_MAX);
  if (max <= 0) {
    *error = errno != 0 ? errno : EINVAL;
    return false;
  }
  *bytes = max > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(max);
  return true;
}

bool ProcKernel::CpuLoad(CpuTicks* ticks, int* error) {
  if ((*error = ReadRootFile("proc/stat")) != 0) return false;
  std::string_view text = small_.text();
  // The space in the key matters: it accepts the line that sums all CPUs and rejects a per-CPU
  // line such as "cpu0".
  if (text.compare(0, 4, "cpu ") != 0) {
    *error = EINVAL;
    return false;
  }
  text.remove_prefix(4);
  // cpu  user nice system idle iowait irq softirq ...
  ticks->user = static_cast<uint32_t>(ScanUnsigned(&text));
  // Each scan consumes one field, so the calls must keep the column order, with nice before
  // system. "cpu  100 5 40 900" gives user 100, nice 5, system 40 and idle 900.
  ticks->nice = static_cast<uint32_t>(ScanUnsigned(&text));
  ticks->system = static_cast<uint32_t>(ScanUnsigned(&text));
  ticks->idle = static_cast<uint32_t>(ScanUnsigned(&text));
  return true;
}

bool ProcKernel::LoadAverages(double averages[3], int* error) {
  if ((*error = ReadRootFile("proc/loadavg")) != 0) return false;
  // sscanf needs a terminated string, which a view does not promise, so the text is copied first.
  const std::string text(small_.text());
  if (sscanf(text.c_str(), "%lf %lf %lf", &averages[0], &averages[1], &averages[2]) != 3) {
    *error = EINVAL;
    return false;
  }
  return true;
}

bool ProcKernel::VmStatistics(VmCounters* counters, int* error) {
  *counters = VmCounters();
  if ((*error = ReadRootFile("proc/meminfo")) != 0) return false;
  // Divisor from kB to pages: 4 for 4096-byte pages, so 8192 kB free become 2048 pages. Pages
  // smaller than 1024 bytes would give 0, and the 1 avoids dividing by it.
  const uint64_t kb_per_page = page_size_ / 1024 == 0 ? 1 : page_size_ / 1024;
  auto pages = [&](std::string_view key) {
    return static_cast<uint32_t>(KeyNumber(small_.text(), key) / kb_per_page);
  };
  // These four must be taken before the vmstat read below, which replaces the meminfo text in
  // small_.
  counters->free_count = pages("MemFree:");
  counters->active_count = pages("Active:");
  counters->inactive_count = pages("Inactive:");
  counters->wire_count = pages("Unevictable:");
  if ((*error = ReadRootFile("proc/vmstat")) != 0) return false;
  const std::string_view text = small_.text();
  auto count = [&](std::string_view key) { return KeyNumber(text, key); };
  const uint64_t faults = count("pgfault ");
  const uint64_t major = count("pgmajfault ");
  // pgfault includes the major faults, so 1000 faults with 30 major ones give 970. The comparison
  // keeps the unsigned difference from wrapping.
  counters->zero_fill_count = static_cast<uint32_t>(faults > major ? faults - major : 0);
  counters->reactivations = static_cast<uint32_t>(count("pgactivate "));
  // pgpgin and pgpgout count kB rather than pages, so they need the same divisor as the meminfo
  // figures.
  counters->pageins = static_cast<uint32_t>(count("pgpgin ") / kb_per_page);
  counters->pageouts = static_cast<uint32_t>(count("pgpgout ") / kb_per_page);
  counters->faults = static_cast<uint32_t>(faults);
  // Set last, so a failed read of either file leaves count at its default even if some page counts
  // are already filled in.
  counters->count = VmCounters::kAll;
  return true;
}

bool ProcKernel::Swap(SwapUsage* usage, int* error) {
  *usage = SwapUsage();
  if ((*error = ReadRootFile("proc/meminfo")) != 0) return false;
  const uint64_t total = KeyNumber(small_.text(), "SwapTotal:") * 1024;
  const uint64_t free = KeyNumber(small_.text(), "SwapFree:") * 1024;
  // A host without swap is reported as ENOENT, with usage left at its defaults.
  if (total == 0) {
    *error = ENOENT;
    return false;
  }
  usage->total_bytes = total;
  usage->available_bytes = free;
  // Clamped at 0 because the subtraction is unsigned.
  usage->used_bytes = total > free ? total - free : 0;
  usage->page_size = page_size_;
  return true;
}

bool ProcKernel::Interfaces(std::vector<Interface>* interfaces) {
  interfaces->clear();
  if (ReadRootFile("proc/net/dev") != 0) return false;
  const std::string text(small_.text());
  // Two heading lines, then "  name: rx_bytes rx_packets errs drop fifo frame compressed multicast
  // tx_bytes tx_packets ...".
  size_t at = 0;
  // Steps past the two headings; a text with fewer lines ends with at at npos or at the end, and
  // the loop below then does nothing.
  for (int line = 0; line < 2 && at != std::string::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  while (at != std::string::npos && at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // Advanced before the colon check, so that a line without a colon is skipped instead of being
    // read again forever.
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    Interface interface;
    size_t name_start = 0;
    while (name_start < colon && line[name_start] == ' ') ++name_start;
    interface.name.assign(line.substr(name_start, colon - name_start));
    std::string_view rest = line.substr(colon + 1);
    interface.ibytes = ScanUnsigned(&rest);
    interface.ipackets = ScanUnsigned(&rest);
    // Skips errs to multicast to reach the transmit columns: in "eth0: 1000 10 0 0 0 0 0 0 2000
    // 20" the next two scans give 2000 and 20.
    SkipFields(&rest, 6);
    interface.obytes = ScanUnsigned(&rest);
    interface.opackets = ScanUnsigned(&rest);
    interfaces->push_back(std::move(interface));
  }
  // An interface whose type cannot be read, for instance because it has just vanished, stays in
  // the list with the default type.
  for (Interface& interface : *interfaces) {
    if (ReadRootFile("sys/class/net/" + interface.name + "/type") != 0) continue;
    std::string_view type = small_.text();
    interface.type = InterfaceType(ScanUnsigned(&type));
  }
  return true;
}

bool ProcKernel::MatchingServices(const std::string& class_name, std::vector<RegistryEntry>* entries) {
  entries->clear();
  // One class is known here; other names succeed with an empty list.
  if (class_name != "IOBlockStorageDriver") return true;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root_ + "sys/block").c_str()), closedir);
  if (!dir) return errno == ENOENT;  // a host without block devices
  while (const struct dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    RegistryEntry driver;
    driver.properties = std::make_shared<plist::Dictionary>();
    // A device whose stat file cannot be read is still listed, but without "Statistics". The bare
    // scans below step over the merge and tick columns.
    if (ReadRootFile(std::string("sys/block/") + entry->d_name + "/stat") == 0) {
      // read I/Os, read merges, read sectors, read ticks, write I/Os, write merges, write sectors
      std::string_view text = small_.text();
      const uint64_t read_ops = ScanUnsigned(&text);
      ScanUnsigned(&text);
      const uint64_t read_sectors = ScanUnsigned(&text);
      ScanUnsigned(&text);
      const uint64_t write_ops = ScanUnsigned(&text);
      ScanUnsigned(&text);
      const uint64_t write_sectors = ScanUnsigned(&text);
      auto statistics = std::make_shared<plist::Dictionary>();
      statistics->Set("Operations (Read)", plist::Number::SInt64(static_cast<int64_t>(read_ops)));
      // A sector here is 512 bytes whatever the device's own block size, so 8 sectors are 4096
      // bytes.
      statistics->Set("Bytes (Read)", plist::Number::SInt64(static_cast<int64_t>(read_sectors * 512)));
      statistics->Set("Operations (Write)", plist::Number::SInt64(static_cast<int64_t>(write_ops)));
      statistics->Set("Bytes (Write)", plist::Number::SInt64(static_cast<int64_t>(write_sectors * 512)));
      driver.properties->Set("Statistics", statistics);
    }
    entries->push_back(std::move(driver));
  }
  return true;
}

}  // namespace kernel
