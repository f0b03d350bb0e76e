// The process-table read: every task on the machine into its process record, with memory from a
// walk of its regions accounted through the memory-object table, CPU time and state from its
// threads, port count and event counters; and the scan of the shared-library ranges.

// Assertions name the library, whichever of its files makes them.
#define LIBPSAMP_SOURCE_FILE "libpsamp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sampler/assertion.h"
#include "sampler/libpsamp_state.h"

namespace {

constexpr const char kLauncher[] = "OldBinRunner";

// The threads of the task being read, kept from task to task so that a read allocates only for a
// task with more threads than any before it.
std::vector<kernel::ThreadInfo> gThreads;

struct CountState {
  void operator()(uint32_t state) const { tsamp.state_breakdown[state] += 1; }
};
constexpr CountState Count;

void Normalise(libpsamp_timeval* time) {
  if (time->tv_usec > 999999) {
    time->tv_sec += 1;
    time->tv_usec -= 1000000;
  }
}

void AddTime(libpsamp_timeval* total, const kernel::TimeValue& add) {
  total->tv_sec += add.seconds;
  total->tv_usec += add.microseconds;
  Normalise(total);
}

uint32_t ProcessState(const kernel::ThreadInfo& thread) {
  switch (thread.run_state) {
    case kernel::kThreadRunning:
      return LIBPSAMP_STATE_RUNNING;
    case kernel::kThreadStopped:
      return LIBPSAMP_STATE_STOPPED;
    case kernel::kThreadWaiting:
      return thread.sleep_time <= 0 ? LIBPSAMP_STATE_SLEEPING : LIBPSAMP_STATE_IDLE;
    case kernel::kThreadUninterruptible:
      return LIBPSAMP_STATE_STUCK;
    case kernel::kThreadHalted:
      return LIBPSAMP_STATE_HALTED;
    default:
      return LIBPSAMP_STATE_UNKNOWN;
  }
}

libpsamp_events Events(const kernel::TaskEvents& e) {
  return {e.faults,        e.pageins,       e.cow_faults, e.messages_sent, e.messages_received,
          e.syscalls_mach, e.syscalls_unix, e.csw};
}

// A task that ended in the middle of its read: counted as the rules say, but its record is no
// longer current, so the next pass over the records drops it.
void Vanished(pinfo* record) { record->psamp.seq = record->psamp.p_seq; }

// The command name; true on failure (counted and reported by the caller or here).
bool libpsamp_p_proc_command(pinfo* a_pinfo, const std::string& a_name, kernel::Task* a_task) {
  // A name that has not changed since the last sample keeps its copy.
  if (a_name != kLauncher && a_pinfo->psamp.command != nullptr && a_name == a_pinfo->psamp.command) {
    return false;
  }
  std::free(a_pinfo->psamp.command);
  a_pinfo->psamp.command = nullptr;
  if (a_name != kLauncher) {
    a_pinfo->psamp.command = strdup(a_name.c_str());
    return a_pinfo->psamp.command == nullptr;
  }
  // The launcher of legacy applications names the application in its first argument.
  LIBPSAMP_ASSERT(a_pinfo->psamp.pid != 0);
  std::string area;
  if (a_task->Arguments(libpsamp_argmax, &area) != kernel::ReadResult::kOk) {
    libpsamp_print(libpsamp_user_data, "%s(): Error in sysctl(): %s", "libpsamp_p_proc_command",
                   strerror(a_task->error() != 0 ? a_task->error() : ESRCH));
    return true;
  }
  std::memcpy(libpsamp_arg, area.data(), area.size());
  const char* at = libpsamp_arg;
  const char* end = libpsamp_arg + area.size();
  while (at < end && *at != '\0') ++at;  // the executable path
  while (at < end && *at == '\0') ++at;
  const char* argument = at;
  while (at < end && *at != '\0') ++at;
  if (at == end || argument == at) {
    a_pinfo->psamp.command = strdup("(OldBinRunner)");
  } else {
    const char* name = argument;
    for (const char* c = argument; c < at; ++c) {
      if (*c == '/') name = c + 1;
    }
    a_pinfo->psamp.command = strdup(name);
  }
  return a_pinfo->psamp.command == nullptr;
}

// Accounts one shared or copy-on-write region of `a_pinfo` through its memory object. Returns
// true when out of memory.
bool AccountObject(pinfo* a_pinfo, const kernel::Region& region, uint64_t* aliased) {
  oinfo* object = libpsamp_p_oinfo_insert(region.object_id, region.share_mode, region.shared_pages,
                                          region.ref_count, region.size_bytes, a_pinfo);
  if (object == nullptr) return true;
  psamp& p = a_pinfo->psamp;
  const uint64_t page_size = tsamp.pagesize;
  if (object->proc_refcount > 1) {
    // The process maps the object again in this walk: take back what it counted before.
    if (object->saved_share_mode != SM_EMPTY) object->share_mode = object->saved_share_mode;
    *aliased -= object->rprvt_part;
    p.vprvt -= object->vprvt_part;
    p.rshrd -= object->rshrd_part;
  }
  object->saved_share_mode = SM_EMPTY;
  object->rprvt_part = object->vprvt_part = object->rshrd_part = 0;
  if (object->share_mode == SM_SHARED && object->ref_count == static_cast<uint32_t>(object->proc_refcount)) {
    // Every reference is this process's: the object is its private memory.
    object->saved_share_mode = SM_SHARED;
    object->share_mode = SM_PRIVATE_ALIASED;
    object->rprvt_part = static_cast<uint64_t>(object->resident) * page_size;
    *aliased += object->rprvt_part;
    object->vprvt_part = object->size;
    p.vprvt += object->vprvt_part;
  }
  if (object->share_mode != SM_PRIVATE_ALIASED) {
    object->rshrd_part += static_cast<uint64_t>(object->resident) * page_size;
    p.rshrd += static_cast<uint64_t>(object->resident) * page_size;
  }
  return false;
}

// Walks the regions of one task into its record. Returns false when the task ended meanwhile,
// and sets *out_of_memory when an object record could not be had.
bool WalkRegions(pinfo* a_pinfo, kernel::Task* a_task, bool* out_of_memory) {
  psamp& p = a_pinfo->psamp;
  const uint64_t page_size = tsamp.pagesize;
  const bool kernel_task = p.pid == 0;
  a_pinfo->split = false;
  uint64_t aliased = 0;
  if (a_task->BeginRegions() == kernel::ReadResult::kGone) return false;
  kernel::Region region;
  while (a_task->NextRegion(&region)) {
    const uint64_t private_bytes = static_cast<uint64_t>(region.private_pages) * page_size;
    if (libpsamp_p_in_fw_ranges(region.start)) {
      p.fw_private += private_bytes;
      // The region's basic information is part of the same read.
      if (!a_pinfo->split && region.share_mode == SM_EMPTY && region.reserved != 0) a_pinfo->split = true;
      if (region.share_mode != SM_PRIVATE) continue;
    }
    p.reg += 1;
    switch (region.share_mode) {
      case SM_PRIVATE:
        p.rprvt += private_bytes;
        p.vprvt += region.size_bytes;
        break;
      case SM_EMPTY:
        p.empty += region.size_bytes;
        break;
      case SM_COW:
        if (region.ref_count == 1) {
          p.vprvt += region.size_bytes;
          p.rprvt += (static_cast<uint64_t>(region.shared_pages) + region.private_pages) * page_size;
        } else {
          if (!kernel_task && AccountObject(a_pinfo, region, &aliased)) {
            *out_of_memory = true;
            return true;
          }
          p.rprvt += private_bytes;
          p.vprvt += private_bytes;
        }
        break;
      case SM_SHARED:
        if (!kernel_task && AccountObject(a_pinfo, region, &aliased)) {
          *out_of_memory = true;
          return true;
        }
        break;
      default:
        // True-shared and other modes are not reported for a task's own regions; such a region
        // only counts as a region.
        break;
    }
  }
  p.rprvt += aliased;
  if (a_pinfo->split) {
    // The shared region's size is the program's CPU type's: read now if the caller did not ask
    // for it when the process was first seen.
    if (!a_pinfo->cputype_read) {
      p.cputype = a_task->CpuType();
      a_pinfo->cputype_read = true;
    }
    p.vsize -= libpsamp_p_shared_region_size(p.cputype);
  }
  p.vsize -= p.empty;
  return true;
}

// Fills the region figures of a process seen for the first time from the kernel's memory counters,
// for a sample that walks no regions. Returns false when the task ended meanwhile.
bool SummariseMemory(pinfo* a_pinfo, kernel::Task* a_task) {
  kernel::MemoryTotals totals;
  if (a_task->Memory(&totals) == kernel::ReadResult::kGone) return false;
  a_pinfo->psamp.rprvt = totals.private_resident_bytes;
  a_pinfo->psamp.rshrd = totals.shared_resident_bytes;
  a_pinfo->psamp.vprvt = totals.private_virtual_bytes;
  return true;
}

// Whether a read of the task's sizes and times succeeded. A task whose read fails is skipped
// without being counted, and one that ended meanwhile is no longer current.
bool SizesRead(kernel::ReadResult result, pinfo* record) {
  if (result == kernel::ReadResult::kGone) Vanished(record);
  return result == kernel::ReadResult::kOk;
}

// The figures of a record that a sample without LIBPSAMP_FIGURES_MEMORY leaves out.
void ClearMemory(psamp* p) {
  p->rsize = p->vsize = p->rprvt = p->vprvt = p->rshrd = p->fw_private = p->empty = 0;
  p->p_rsize = p->p_vsize = p->p_rprvt = p->p_vprvt = p->p_rshrd = p->p_empty = 0;
  p->reg = 0;
}

// The memory figures of one task: its sizes, then its regions as the walk decision says. Returns
// false when the task is done with for this sample (counted as it must be); sets *fail when the
// whole read must fail.
bool UpdateMemory(pinfo* record, kernel::Task* a_task, const kernel::TaskBasic& basic, bool a_reg,
                  bool* fail) {
  psamp& p = record->psamp;
  uint64_t resident = 0;
  if (!SizesRead(a_task->ResidentSize(&resident), record)) return false;
  p.p_rsize = p.rsize;
  p.p_vsize = p.vsize;
  p.p_rprvt = p.rprvt;
  p.p_vprvt = p.vprvt;
  p.p_rshrd = p.rshrd;
  p.p_empty = p.empty;
  p.rprvt = p.vprvt = p.rshrd = p.fw_private = p.empty = 0;
  p.reg = 0;
  p.rsize = resident;
  p.vsize = basic.virtual_bytes;

  const bool is_new = p.p_seq == 0;
  const uint64_t shared_region = libpsamp_p_shared_region_size(p.cputype);
  const bool walk = (a_reg && record->preg != LIBPSAMP_PREG_OFF) || record->preg == LIBPSAMP_PREG_ON ||
                    is_new || (record->split && shared_region != 0 && p.vsize < shared_region);
  const bool needs_regions = walk && !(is_new && !a_reg && record->preg == LIBPSAMP_PREG_SAMPLE);
  if (needs_regions) {
    bool out_of_memory = false;
    if (!WalkRegions(record, a_task, &out_of_memory)) {
      Count(LIBPSAMP_STATE_ZOMBIE);
      Vanished(record);
      return false;
    }
    if (out_of_memory) {
      Count(LIBPSAMP_STATE_ZOMBIE);
      *fail = true;
      return false;
    }
  } else if (walk) {
    // Seen for the first time by a sample that walks no regions: the task's memory counters.
    if (!SummariseMemory(record, a_task)) {
      Count(LIBPSAMP_STATE_ZOMBIE);
      Vanished(record);
      return false;
    }
  } else if (!a_reg) {
    p.p_rsize = p.rsize;
    p.p_vsize = p.vsize;
  }
  return true;
}

// Brings the record of one task up to date, reading the figures libpsamp_figures asks for.
// Returns true when the whole read must fail.
bool libpsamp_p_task_update(kernel::Task* a_task, int32_t a_pid, bool a_reg) {
  const uint32_t figures = libpsamp_figures;
  kernel::TaskIdentity identity;
  uint32_t uid = 0;
  kernel::ReadResult identity_read = a_task->Identity(&identity);
  if (identity_read == kernel::ReadResult::kOk && (figures & LIBPSAMP_FIGURES_USER) != 0) {
    identity_read = a_task->EffectiveUser(&uid);
  }
  switch (identity_read) {
    case kernel::ReadResult::kOk:
      break;
    case kernel::ReadResult::kGone:  // no such process any more
      Count(LIBPSAMP_STATE_ZOMBIE);
      return false;
    case kernel::ReadResult::kFailed:
      libpsamp_print(libpsamp_user_data, "%s(): Error in sysctl(): %s", "libpsamp_p_task_update",
                     strerror(a_task->error()));
      Count(LIBPSAMP_STATE_ZOMBIE);
      return true;
  }

  pinfo* record = libpsamp_p_pfind(a_pid);
  // A pid taken by a new process since the record was made: the record describes the process that
  // ended, so the new one starts from a fresh record. Start times count clock ticks, so a pid taken
  // again within the tick its last process started in keeps the record.
  if (record != nullptr && (record->psamp.started.tv_sec != identity.started.seconds ||
                            record->psamp.started.tv_usec != identity.started.microseconds)) {
    libpsamp_p_pdrop(record);
    record = nullptr;
  }
  if (record == nullptr) {
    record = new (std::nothrow) pinfo();
    if (record == nullptr) {
      Count(LIBPSAMP_STATE_ZOMBIE);
      return true;
    }
    record->psamp.pid = a_pid;
    libpsamp_ptree.insert(*record);
    if ((figures & LIBPSAMP_FIGURES_CPUTYPE) != 0) {
      record->psamp.cputype = a_task->CpuType();
      record->cputype_read = true;
    }
  }
  psamp& p = record->psamp;
  if (libpsamp_p_proc_command(record, identity.command, a_task)) {
    Count(LIBPSAMP_STATE_ZOMBIE);
    return true;
  }
  p.uid = uid;
  p.ppid = identity.ppid;
  p.pgrp = identity.pgrp;
  record->flags = static_cast<int32_t>(identity.flags);
  p.started = {identity.started.seconds, identity.started.microseconds};
  p.p_seq = p.seq;
  p.seq = tsamp.seq;

  kernel::TaskBasic basic;
  if (!SizesRead(a_task->Basic(&basic), record)) return false;
  const bool is_new = p.p_seq == 0;
  if ((figures & LIBPSAMP_FIGURES_MEMORY) != 0) {
    bool fail = false;
    if (!UpdateMemory(record, a_task, basic, a_reg, &fail)) return fail;
  } else {
    ClearMemory(&p);
  }

  p.p_total_time = p.total_time;
  p.total_time = {basic.user_time.seconds, basic.user_time.microseconds};
  p.total_time.tv_sec += basic.system_time.seconds;
  p.total_time.tv_usec += basic.system_time.microseconds;
  Normalise(&p.total_time);

  p.state = LIBPSAMP_STATE_UNKNOWN;
  const kernel::ReadResult threads_read = a_task->Threads(&gThreads);
  if (threads_read != kernel::ReadResult::kOk) {
    Count(LIBPSAMP_STATE_ZOMBIE);
    if (threads_read == kernel::ReadResult::kGone) Vanished(record);
    return false;
  }
  p.th = static_cast<uint32_t>(gThreads.size());
  tsamp.threads += p.th;
  for (const kernel::ThreadInfo& thread : gThreads) {
    if (!thread.readable) continue;
    if ((thread.flags & kernel::kThreadFlagIdle) == 0) {
      AddTime(&p.total_time, thread.user_time);
      AddTime(&p.total_time, thread.system_time);
    }
    const uint32_t state = ProcessState(thread);
    if (state < p.state) p.state = state;
  }
  if (is_new) p.b_total_time = p.p_total_time = p.total_time;

  p.p_prt = p.prt;
  if ((figures & LIBPSAMP_FIGURES_PORTS) != 0) {
    const kernel::ReadResult ports_read = a_task->PortCount(&p.prt);
    if (ports_read != kernel::ReadResult::kOk) {
      p.prt = 0;
      Count(LIBPSAMP_STATE_ZOMBIE);
      if (ports_read == kernel::ReadResult::kGone) Vanished(record);
      return false;
    }
  } else {
    p.prt = p.p_prt = 0;
  }

  p.p_events = p.events;
  if ((figures & LIBPSAMP_FIGURES_EVENTS) != 0) {
    kernel::TaskEvents events;
    const kernel::ReadResult events_read = a_task->Events(&events);
    if (events_read != kernel::ReadResult::kOk) {
      Count(LIBPSAMP_STATE_ZOMBIE);
      if (events_read == kernel::ReadResult::kGone) Vanished(record);
      return false;
    }
    p.events = Events(events);
    if (is_new) p.b_events = p.p_events = p.events;
  } else {
    p.events = p.b_events = p.p_events = libpsamp_events();
  }
  Count(p.state);
  return false;
}

// Links `object` into the ring just before its head, that is at its tail.
void LinkBeforeHead(oinfo* object) {
  object->next = libpsamp_oinfo_list;
  object->prev = libpsamp_oinfo_list->prev;
  object->prev->next = object;
  libpsamp_oinfo_list->prev = object;
}

// The figures an object takes from the first region of a sample that maps it.
void FirstSight(oinfo* object, uint32_t share_mode, uint32_t resident, uint32_t ref_count, pinfo* owner) {
  object->owner = owner;
  object->share_mode = share_mode;
  object->resident = resident;
  object->ref_count = ref_count;
  object->saved_share_mode = SM_EMPTY;
  object->rprvt_part = object->vprvt_part = object->rshrd_part = 0;
  object->sample_seq = tsamp.seq;
}

// Objects that no walk of this sample touched are taken out of the table and kept as spares at
// the head of the ring, so that the table and the shared total hold only what is mapped now.
void RecycleUntouchedObjects() {
  uint32_t left = dch_count(libpsamp_oinfo_hash);
  oinfo* at = libpsamp_oinfo_list;
  for (uint32_t i = 0; i < libpsamp_oinfo_nspares; ++i) at = at->next;
  for (; left > 0; --left) {
    oinfo* next = at->next;
    if (at->sample_seq != tsamp.seq) {
      chi* item = nullptr;
      dch_remove(libpsamp_oinfo_hash, reinterpret_cast<const void*>(static_cast<uintptr_t>(at->obj_id)),
                 nullptr, nullptr, &item);
      if (at != libpsamp_oinfo_list) {
        at->prev->next = at->next;
        at->next->prev = at->prev;
        LinkBeforeHead(at);
      }
      libpsamp_oinfo_list = at;
      libpsamp_oinfo_nspares += 1;
    }
    at = next;
  }
}

}  // namespace

bool libpsamp_p_in_fw_ranges(uint64_t a_address) {
  return (a_address >= 0x90000000ull && a_address <= 0xB0000000ull) ||
         (a_address >= 0x00007FFF60000000ull && a_address <= 0x0000800000000000ull);
}

uint64_t libpsamp_p_shared_region_size(int32_t a_cputype) {
  switch (a_cputype) {
    case 7:   // CPU_TYPE_X86
    case 18:  // CPU_TYPE_POWERPC
      return 0x20000000ull;
    case 0x01000007:  // CPU_TYPE_X86_64
      return 0x9FE00000ull;
    case 0x01000012:  // CPU_TYPE_POWERPC64
      return 0xA0000000ull;
    default:
      return 0;
  }
}

oinfo* libpsamp_p_oinfo_insert(uint32_t a_obj_id, uint32_t a_share_mode, uint32_t a_resident,
                               uint32_t a_ref_count, uint64_t a_size, pinfo* a_pinfo) {
  const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(a_obj_id));
  void* data = nullptr;
  oinfo* object = nullptr;
  if (!dch_search(libpsamp_oinfo_hash, key, &data)) {
    object = static_cast<oinfo*>(data);
    if (object->sample_seq != tsamp.seq) {
      // Last filled by an earlier sample: its figures are this sample's first sight of it.
      FirstSight(object, a_share_mode, a_resident, a_ref_count, a_pinfo);
      object->size = 0;
      object->proc_refcount = 0;
    } else if (object->owner != a_pinfo) {
      object->proc_refcount = 0;
      object->owner = a_pinfo;
    }
    object->size += a_size;
    object->proc_refcount += 1;
    return object;
  }
  if (libpsamp_oinfo_nspares > 0) {
    object = libpsamp_oinfo_list;
    libpsamp_oinfo_list = object->next;
    libpsamp_oinfo_nspares -= 1;
  } else {
    object = new (std::nothrow) oinfo();
    if (object == nullptr) return nullptr;
    if (libpsamp_oinfo_list == nullptr) {
      object->next = object->prev = object;
      libpsamp_oinfo_list = object;
    } else {
      LinkBeforeHead(object);
    }
  }
  object->obj_id = a_obj_id;
  FirstSight(object, a_share_mode, a_resident, a_ref_count, a_pinfo);
  object->size = a_size;
  object->proc_refcount = 1;
  dch_insert(libpsamp_oinfo_hash, key, object, &object->item);
  return object;
}

bool libpsamp_p_proc_table_read(bool a_reg) {
  std::vector<int32_t> pids;
  int error = 0;
  if (!libpsamp_port->ListTasks(&pids, &error)) {
    libpsamp_print(libpsamp_user_data, "Error in processor_set_tasks(): %s", strerror(error));
    return true;
  }
  tsamp.threads = 0;
  tsamp.reg = 0;
  tsamp.rprvt = 0;
  tsamp.vsize = 0;
  for (const int32_t pid : pids) {
    kernel::Task* task = libpsamp_port->OpenTask(pid);
    if (task == nullptr) continue;  // ended since the listing
    if (libpsamp_p_task_update(task, pid, a_reg)) return true;
  }
  RecycleUntouchedObjects();
  return false;
}

void libpsamp_p_fw_scan(kernel::RegionSource& a_task, uint64_t a_start, uint64_t a_size) {
  uint64_t address = a_start;
  if (a_task.BeginWalk(kernel::kSelf) != kernel::ReadResult::kOk) return;
  kernel::Region region;
  while (address < a_start + a_size) {
    // The region at or after the address.
    bool found = false;
    while (a_task.NextRegion(&region)) {
      if (region.start + region.size_bytes > address) {
        found = true;
        break;
      }
    }
    // A region past the end of the scanned range belongs to the other range's scan.
    if (!found || !libpsamp_p_in_fw_ranges(region.start) || region.start >= a_start + a_size) return;
    if (region.share_mode == SM_SHARED || region.share_mode == SM_COW || region.share_mode == SM_TRUESHARED) {
      const uint64_t resident =
          (static_cast<uint64_t>(region.private_pages) + region.shared_pages) * tsamp.pagesize;
      if ((region.max_protection & kernel::kProtExecute) != 0) {
        tsamp.fw_code_count += 1;
        tsamp.fw_code += resident;
      } else if ((region.max_protection & kernel::kProtWrite) != 0) {
        tsamp.fw_data += resident;
      } else {
        tsamp.fw_readonly += resident;
      }
    }
    tsamp.fw_vsize += region.size_bytes;
    address = region.start + region.size_bytes;
  }
}
