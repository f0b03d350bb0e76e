// Start, stop and the system-wide steps of a sample.

// Assertions name the library, whichever of its files makes them.
#define LIBPSAMP_SOURCE_FILE "libpsamp"

#include "sampler/libpsamp.h"

#include <errno.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/proc_kernel.h"
#include "sampler/assertion.h"
#include "sampler/libpsamp_state.h"

// Takes repeated samples of system-wide load, memory, swap, network and disk figures into the
// global tsamp, keeping previous and first values beside many of them so that differences can be
// formed. libpsamp_init chooses the kernel source, builds the shared tables and records the
// starting CPU ticks and time. libpsamp_sample then reads the process table and runs the update
// helpers in order, stopping at the first that reports failure with true. libpsamp_fini releases
// the tables and records, so it must follow the last sample and come before another libpsamp_init,
// which overwrites the global pointers.
struct tsamp tsamp;
libpsamp_print_t* libpsamp_print;
void* libpsamp_user_data;
kernel::Kernel* libpsamp_port;
kernel::Kernel* libpsamp_master_port;
char* libpsamp_arg;
uint32_t libpsamp_argmax;
uint32_t interval;
uint32_t libpsamp_figures;
bool ignore_PPP;
dch* libpsamp_oinfo_hash;
oinfo* libpsamp_oinfo_list;
uint32_t libpsamp_oinfo_nspares;
dch* libpsamp_uhash;

namespace {

// Null selects the live kernel. Only libpsamp_init reads this, so a change has no effect on a run
// already started.
kernel::Kernel* gInstalledKernel;

// Built on the first call and never deleted, so the pointer stays valid until the process ends.
kernel::Kernel* LiveKernel() {
  static kernel::ProcKernel* live = new kernel::ProcKernel("/");
  return live;
}

// Wall-clock time, so the difference between two samples can be negative when the system clock is
// set back.
libpsamp_timeval Now() {
  timeval now;
  gettimeofday(&now, nullptr);
  return {static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

// A counter with its first-sample and previous-sample copies.
struct Counter {
  uint64_t& current;
  uint64_t& first;
  uint64_t& previous;
};

// The members are references, so even a const Counter writes through to tsamp. With current 700
// and previous 500 this leaves previous 700 and current 0, ready for summing; it must run before
// the new values are added.
void ShiftAndClear(const Counter& counter) {
  counter.previous = counter.current;
  counter.current = 0;
}
// Makes both differences of the first sample zero, instead of reporting everything counted before
// sampling began.
void FirstSample(const Counter& counter) { counter.first = counter.previous = counter.current; }

bool libpsamp_p_loadavg_update() {
  double averages[3];
  int error = 0;
  if (!libpsamp_port->LoadAverages(averages, &error)) {
    libpsamp_print(libpsamp_user_data, "%s(): Error in getloadavg(): %s", "libpsamp_p_loadavg_update",
                   strerror(error));
    return true;
  }
  for (int i = 0; i < 3; ++i) tsamp.loadavg[i] = static_cast<float>(averages[i]);
  return false;
}

bool libpsamp_p_vm_stat_update() {
  // Saved before the query, because the current values are overwritten below. If the query fails,
  // previous and current are equal.
  tsamp.p_vm_stat = tsamp.vm_stat;
  kernel::VmCounters counters;
  int error = 0;
  if (!libpsamp_port->VmStatistics(&counters, &error)) {
    libpsamp_print(libpsamp_user_data, "Error in host_statistics(): %s", strerror(error));
    return true;
  }
  libpsamp_vm_stat& vm = tsamp.vm_stat;
  // Filled by position: the order here must match the field order of libpsamp_vm_stat.
  vm = {counters.free_count,      counters.active_count,  counters.inactive_count,   counters.wire_count,
        counters.zero_fill_count, counters.reactivations, counters.pageins,          counters.pageouts,
        counters.faults,          counters.cow_faults,    counters.lookups,          counters.hits,
        counters.purgeable_count, counters.purges,        counters.speculative_count};
  // A shorter set of counters carries no usable purge figures, so they are zeroed and flagged as
  // not valid.
  if (counters.count != kernel::VmCounters::kAll) {
    vm.purgeable_count = 0;
    vm.purges = 0;
    tsamp.purgeable_is_valid = false;
  } else {
    tsamp.purgeable_is_valid = true;
  }
  if (tsamp.seq == 1) tsamp.b_vm_stat = tsamp.p_vm_stat = tsamp.vm_stat;
  return false;
}

bool libpsamp_p_swap_update() {
  kernel::SwapUsage usage;
  int error = 0;
  if (libpsamp_port->Swap(&usage, &error)) {
    tsamp.xsu = {usage.total_bytes, usage.available_bytes, usage.used_bytes, usage.page_size,
                 usage.encrypted};
    tsamp.xsu_is_valid = true;
    return false;
  }
  // Having no swap is a normal result: the sample goes on, and xsu keeps its old contents, so
  // readers must test xsu_is_valid first.
  if (error == ENOENT) {  // no swap configured
    tsamp.xsu_is_valid = false;
    return false;
  }
  libpsamp_print(libpsamp_user_data, "Error in sysctl(VM_SWAPUSAGE): %s", strerror(error));
  return true;
}

void libpsamp_p_shared_update() {
  tsamp.rshrd = 0;
  // The iterator has no end marker, so the count bounds the loop. One full round also puts the
  // head of the ring back where it was.
  const uint32_t count = dch_count(libpsamp_oinfo_hash);
  for (uint32_t i = 0; i < count; ++i) {
    void* data = nullptr;
    dch_get_iterate(libpsamp_oinfo_hash, nullptr, &data);
    const oinfo* object = static_cast<const oinfo*>(data);
    if (object->share_mode == SM_SHARED || object->share_mode == SM_COW) {
      // The low 32 bits are taken as signed and widened: 0xFFFFFFFF adds -1, lowering the sum by
      // one, rather than adding 4294967295.
      tsamp.rshrd += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(object->resident)));
    }
  }
  tsamp.rshrd *= tsamp.pagesize;
}

void libpsamp_p_totals_update() {
  tsamp.reg = 0;
  tsamp.rprvt = 0;
  tsamp.vsize = 0;
  // Clears the shared cursor so that the walk does not resume from a position left by an earlier
  // one.
  libpsamp_piter = nullptr;
  while (const psamp* process = libpsamp_piterate()) {
    tsamp.reg += process->reg;
    tsamp.rprvt += process->rprvt;
    tsamp.vsize += process->vsize;
  }
}

void libpsamp_p_net_update() {
  const Counter counters[4] = {{tsamp.net_ipackets, tsamp.b_net_ipackets, tsamp.p_net_ipackets},
                               {tsamp.net_opackets, tsamp.b_net_opackets, tsamp.p_net_opackets},
                               {tsamp.net_ibytes, tsamp.b_net_ibytes, tsamp.p_net_ibytes},
                               {tsamp.net_obytes, tsamp.b_net_obytes, tsamp.p_net_obytes}};
  for (const Counter& counter : counters) ShiftAndClear(counter);
  std::vector<kernel::Interface> interfaces;
  // An interface list that cannot be had, out of memory included, leaves the counters at 0 for
  // this sample.
  if (!libpsamp_port->Interfaces(&interfaces)) return;
  for (const kernel::Interface& interface : interfaces) {
    if (interface.type == kernel::kInterfaceEthernet) {
      // Stays set until the next libpsamp_init: point-to-point interfaces listed after an Ethernet
      // one, and those in later samples, are left out of the sums.
      ignore_PPP = true;
    } else if (interface.type == kernel::kInterfaceLoopback) {
      continue;
    } else if (interface.type == kernel::kInterfacePointToPoint && ignore_PPP) {
      continue;
    }
    tsamp.net_ipackets += interface.ipackets;
    tsamp.net_opackets += interface.opackets;
    tsamp.net_ibytes += interface.ibytes;
    tsamp.net_obytes += interface.obytes;
  }
  if (tsamp.seq == 1) {
    for (const Counter& counter : counters) FirstSample(counter);
  }
}

bool libpsamp_p_disk_update() {
  std::vector<kernel::RegistryEntry> drivers;
  // Queried before the counters are shifted, so a failure here leaves current and previous values
  // untouched.
  if (!libpsamp_master_port->MatchingServices("IOBlockStorageDriver", &drivers)) {
    libpsamp_print(libpsamp_user_data, "Error in IOServiceGetMatchingServices()");
    return true;
  }
  const Counter counters[4] = {{tsamp.disk_rops, tsamp.b_disk_rops, tsamp.p_disk_rops},
                               {tsamp.disk_wops, tsamp.b_disk_wops, tsamp.p_disk_wops},
                               {tsamp.disk_rbytes, tsamp.b_disk_rbytes, tsamp.p_disk_rbytes},
                               {tsamp.disk_wbytes, tsamp.b_disk_wbytes, tsamp.p_disk_wbytes}};
  for (const Counter& counter : counters) ShiftAndClear(counter);
  struct Key {
    const char* name;
    uint64_t* counter;
  };
  const Key keys[] = {{"Operations (Read)", &tsamp.disk_rops},
                      {"Bytes (Read)", &tsamp.disk_rbytes},
                      {"Operations (Write)", &tsamp.disk_wops},
                      {"Bytes (Write)", &tsamp.disk_wbytes}};
  for (const kernel::RegistryEntry& driver : drivers) {
    if (!driver.readable) {
      libpsamp_print(libpsamp_user_data, "Error in IORegistryEntryCreateRCProperties()");
      return true;
    }
    // Drivers without properties or a statistics dictionary add nothing, and a missing or
    // non-numeric entry skips only its own counter.
    if (driver.properties == nullptr) continue;
    const plist::Value* statistics = driver.properties->Find("Statistics");
    if (statistics == nullptr || statistics->kind() != plist::Kind::kDictionary) continue;
    for (const Key& key : keys) {
      const plist::Value* value = static_cast<const plist::Dictionary*>(statistics)->Find(key.name);
      if (value == nullptr || value->kind() != plist::Kind::kNumber) continue;
      int64_t number = 0;
      static_cast<const plist::Number*>(value)->Get(&number);
      *key.counter += static_cast<uint64_t>(number);
    }
  }
  if (tsamp.seq == 1) {
    for (const Counter& counter : counters) FirstSample(counter);
  }
  return false;
}

}  // namespace

// Takes effect at the next libpsamp_init. The kernel stays the caller's and must outlive the run
// that uses it; the returned pointer lets the caller restore the earlier choice.
kernel::Kernel* LibpsampSetKernel(kernel::Kernel* a_kernel) {
  kernel::Kernel* previous = gInstalledKernel;
  gInstalledKernel = a_kernel;
  return previous;
}

// Discards messages. It stands in when the caller gives no print function, so libpsamp_print can
// be called without a null test.
int libpsamp_p_print(void*, const char*, ...) { return 0; }

// Writes to a_dest only on success, so a failed read leaves the earlier ticks in place.
bool libpsamp_p_load_get(libpsamp_cpu_load* a_dest) {
  kernel::CpuTicks ticks;
  int error = 0;
  if (!libpsamp_port->CpuLoad(&ticks, &error)) {
    libpsamp_print(libpsamp_user_data, "Error in host_statistics(): %s", strerror(error));
    return true;
  }
  a_dest->cpu_ticks[LIBPSAMP_CPU_USER] = ticks.user;
  a_dest->cpu_ticks[LIBPSAMP_CPU_SYSTEM] = ticks.system;
  a_dest->cpu_ticks[LIBPSAMP_CPU_IDLE] = ticks.idle;
  a_dest->cpu_ticks[LIBPSAMP_CPU_NICE] = ticks.nice;
  return false;
}

bool libpsamp_init(libpsamp_print_t* a_print, void* a_data) {
  // Set first, because the steps below report their errors through it.
  if (a_print != nullptr) {
    libpsamp_print = a_print;
    libpsamp_user_data = a_data;
  } else {
    libpsamp_print = libpsamp_p_print;
    libpsamp_user_data = nullptr;
  }
  tsamp = {};
  tsamp.seq = 0;
  interval = 1;
  libpsamp_figures = LIBPSAMP_FIGURES_ALL;
  libpsamp_port = gInstalledKernel != nullptr ? gInstalledKernel : LiveKernel();
  tsamp.pagesize = libpsamp_port->PageSize();
  int error = 0;
  if (!libpsamp_port->PhysicalMemory(&tsamp.memsize, &error)) {
    libpsamp_print(libpsamp_user_data, "%s(): Error in sysctl(): %s", "libpsamp_init", strerror(error));
    return true;
  }
  libpsamp_ptree.clear();
  libpsamp_stree.clear();
  libpsamp_sorted = false;
  libpsamp_piter = nullptr;
  // A shrink limit of 0 means the table never shrinks. It starts with 32 buckets and holds 24
  // items; inserting the 25th doubles it to 64 buckets. The object table below likewise doubles
  // from 4096 to 8192 at its 3073rd item.
  libpsamp_uhash = dch_new(nullptr, 32, 24, 0, ch_direct_hash, ch_direct_key_comp);
  libpsamp_oinfo_hash = dch_new(nullptr, 4096, 3072, 0, ch_direct_hash, ch_direct_key_comp);
  libpsamp_oinfo_list = nullptr;
  libpsamp_oinfo_nspares = 0;
  if (libpsamp_uhash == nullptr || libpsamp_oinfo_hash == nullptr) return true;
  if (!libpsamp_port->ArgumentMax(&libpsamp_argmax, &error)) {
    libpsamp_print(libpsamp_user_data, "%s(): Error in sysctl(): %s", "libpsamp_init", strerror(error));
    return true;
  }
  libpsamp_arg = static_cast<char*>(std::malloc(libpsamp_argmax));
  if (libpsamp_arg == nullptr) return true;
  // The device registry is read through the same kernel; there is no port that could fail.
  libpsamp_master_port = libpsamp_port;
  if (libpsamp_p_load_get(&tsamp.b_cpu)) return true;
  tsamp.cpu = tsamp.p_cpu = tsamp.b_cpu;
  tsamp.b_time = Now();
  ignore_PPP = false;
  tsamp.time = tsamp.p_time = tsamp.b_time;
  return false;
}

bool libpsamp_set_interval(uint32_t a_interval) {
  // Accepts 1 to 99 with one unsigned comparison: 0 - 1 wraps to the largest value and is refused,
  // and 100 - 1 = 99 is above 98. A refused value leaves the old interval in force.
  if (a_interval - 1 > 98) return true;
  interval = a_interval;
  return false;
}

bool libpsamp_set_figures(uint32_t a_figures) {
  // Refuses bits outside the known set and keeps the old selection; 0 is accepted.
  if ((a_figures & ~LIBPSAMP_FIGURES_ALL) != 0) return true;
  libpsamp_figures = a_figures;
  return false;
}

// Points at the live record, not a snapshot: the next libpsamp_sample changes what the caller
// sees.
const struct tsamp* libpsamp_tsamp() { return &tsamp; }

bool libpsamp_sample(bool a_reg, bool a_fw) {
  // Advanced before the helpers run, since they recognise the first sample by seq == 1.
  tsamp.seq += 1;
  libpsamp_sorted = false;
  libpsamp_piter = nullptr;
  std::memset(tsamp.state_breakdown, 0, sizeof(tsamp.state_breakdown));
  // The first sample keeps the time taken by libpsamp_init, so its time, p_time and b_time are
  // equal and the elapsed time is 0.
  if (tsamp.seq != 1) {
    tsamp.p_time = tsamp.time;
    tsamp.time = Now();
  }
  if (libpsamp_p_proc_table_read(a_reg)) return true;
  if (libpsamp_p_loadavg_update()) return true;
  tsamp.p_cpu = tsamp.cpu;
  if (libpsamp_p_load_get(&tsamp.cpu)) return true;
  // With interval 5 the scan runs at samples 1, 6 and 11. Interval 1 needs its own test because
  // seq % 1 is always 0. Samples without a scan keep the fw totals of the last one.
  if (a_fw && (interval == 1 || tsamp.seq % interval == 1)) {
    tsamp.fw_private = tsamp.fw_vsize = 0;
    tsamp.fw_code_count = 0;
    tsamp.fw_code = tsamp.fw_data = tsamp.fw_readonly = 0;
    libpsamp_p_fw_scan(libpsamp_port->SelfRegions(), 0x90000000ull, 0x20000000ull);
    libpsamp_p_fw_scan(libpsamp_port->SelfRegions(), 0x00007FFF60000000ull, 0xA0000000ull);
    libpsamp_piter = nullptr;
    while (const psamp* process = libpsamp_piterate()) tsamp.fw_private += process->fw_private;
  }
  if (libpsamp_p_vm_stat_update()) return true;
  if (libpsamp_p_swap_update()) return true;
  libpsamp_p_shared_update();
  libpsamp_p_totals_update();
  libpsamp_p_net_update();
  return libpsamp_p_disk_update();
}

void libpsamp_fini() {
  std::free(libpsamp_arg);
  libpsamp_arg = nullptr;
  // dch_delete overwrites items still linked in the table, so it comes before the oinfo records
  // are deleted.
  if (libpsamp_oinfo_hash != nullptr) dch_delete(libpsamp_oinfo_hash);
  libpsamp_oinfo_hash = nullptr;
  while (libpsamp_oinfo_list != nullptr) {
    // The list is circular, so the head's prev is the tail. For A, B, C this deletes C, then B,
    // then A, which by then is its own prev and empties the list.
    oinfo* tail = libpsamp_oinfo_list->prev;
    if (tail == libpsamp_oinfo_list) {
      libpsamp_oinfo_list = nullptr;
    } else {
      tail->prev->next = libpsamp_oinfo_list;
      libpsamp_oinfo_list->prev = tail->prev;
    }
    delete tail;
  }
  libpsamp_oinfo_nspares = 0;
  // The loop below keeps dropping the first process, so it ends only because libpsamp_p_pdrop
  // takes that process out of libpsamp_ptree.
  libpsamp_stree.clear();
  while (!libpsamp_ptree.empty()) libpsamp_p_pdrop(&*libpsamp_ptree.begin());
  libpsamp_piter = nullptr;
  if (libpsamp_uhash != nullptr) {
    chi* item = nullptr;
    // Emptying the table first keeps dch_delete from writing into deleted records. The cast
    // requires the chi to sit at the very start of libpsamp_uent.
    while (!dch_remove_iterate(libpsamp_uhash, nullptr, nullptr, &item)) {
      delete reinterpret_cast<libpsamp_uent*>(item);
    }
    dch_delete(libpsamp_uhash);
    libpsamp_uhash = nullptr;
  }
}
