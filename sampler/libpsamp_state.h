// The process-global state of libpsamp and the operations its parts share. Internal: only the
// library's own files and its tests include this.
//
// All of it is zero at program start and set up by libpsamp_init. Process records (pinfo) are
// owned by the pid set; memory-object records (oinfo) by the ring libpsamp_oinfo_list, the table
// libpsamp_oinfo_hash only indexes them.

#ifndef SAMPLER_LIBPSAMP_STATE_H_
#define SAMPLER_LIBPSAMP_STATE_H_

#include <boost/intrusive/set.hpp>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "sampler/ch.h"
#include "sampler/dch.h"
#include "sampler/libpsamp.h"

/// Region-walk registrations (libpsamp_preg).
inline constexpr uint32_t LIBPSAMP_PREG_SAMPLE = 0;
inline constexpr uint32_t LIBPSAMP_PREG_OFF = 1;
inline constexpr uint32_t LIBPSAMP_PREG_ON = 2;

/// Process states.
inline constexpr uint32_t LIBPSAMP_STATE_ZOMBIE = 0;
inline constexpr uint32_t LIBPSAMP_STATE_RUNNING = 1;
inline constexpr uint32_t LIBPSAMP_STATE_STUCK = 2;
inline constexpr uint32_t LIBPSAMP_STATE_SLEEPING = 3;
inline constexpr uint32_t LIBPSAMP_STATE_IDLE = 4;
inline constexpr uint32_t LIBPSAMP_STATE_STOPPED = 5;
inline constexpr uint32_t LIBPSAMP_STATE_HALTED = 6;
inline constexpr uint32_t LIBPSAMP_STATE_UNKNOWN = 7;

/// Share modes of the memory accounting (platform/kernel/regions.h).
inline constexpr uint32_t SM_COW = kernel::kShareCopyOnWrite;
inline constexpr uint32_t SM_PRIVATE = kernel::kSharePrivate;
inline constexpr uint32_t SM_EMPTY = kernel::kShareEmpty;
inline constexpr uint32_t SM_SHARED = kernel::kShareShared;
inline constexpr uint32_t SM_TRUESHARED = kernel::kShareTrueShared;
inline constexpr uint32_t SM_PRIVATE_ALIASED = kernel::kSharePrivateAliased;

/// The shared-library ranges, each inclusive at both ends; a region belongs to them when its start
/// does.
bool libpsamp_p_in_fw_ranges(uint64_t a_address);
/// The shared-region size of a CPU type, 0 for a type without one.
uint64_t libpsamp_p_shared_region_size(int32_t a_cputype);

using LibpsampHook = boost::intrusive::set_member_hook<>;

/// One process, allocated zero-filled when its pid is first seen.
struct pinfo {
  struct psamp psamp;
  LibpsampHook pid_link;   // libpsamp_ptree
  LibpsampHook sort_link;  // libpsamp_stree
  int32_t flags;           // the kernel's process flags, copied each sample
  uint32_t preg;           // LIBPSAMP_PREG_*
  bool split;              // the last walk found a split shared region
  bool cputype_read;       // psamp.cputype holds what the kernel says
};

/// One memory object, shared by all processes that map it.
struct oinfo {
  chi item;  // in libpsamp_oinfo_hash: key obj_id, data the record
  oinfo* next;
  oinfo* prev;
  pinfo* owner;  // the process whose walk touched the object last
  uint32_t obj_id;
  uint64_t size;
  uint32_t share_mode;
  uint32_t resident;
  uint32_t ref_count;
  int32_t proc_refcount;
  uint32_t saved_share_mode;  // SM_EMPTY for none
  uint64_t rprvt_part, vprvt_part, rshrd_part;
  uint32_t sample_seq;  // the sample whose walks filled the figures above
};

struct LibpsampPidLess {
  bool operator()(const pinfo& a, const pinfo& b) const { return a.psamp.pid < b.psamp.pid; }
  bool operator()(int32_t a, const pinfo& b) const { return a < b.psamp.pid; }
  bool operator()(const pinfo& a, int32_t b) const { return a.psamp.pid < b; }
};
struct LibpsampSortLess {
  bool operator()(const pinfo& a, const pinfo& b) const;
};

using LibpsampPidSet =
    boost::intrusive::set<pinfo, boost::intrusive::member_hook<pinfo, LibpsampHook, &pinfo::pid_link>,
                          boost::intrusive::compare<LibpsampPidLess>>;
using LibpsampSortSet =
    boost::intrusive::multiset<pinfo, boost::intrusive::member_hook<pinfo, LibpsampHook, &pinfo::sort_link>,
                               boost::intrusive::compare<LibpsampSortLess>>;

/// A user-name cache entry.
struct libpsamp_uent {
  chi item;  // key uid, data the entry
  uint32_t uid;
  char name[9];
};

extern struct tsamp tsamp;
extern libpsamp_print_t* libpsamp_print;
extern void* libpsamp_user_data;
/// Stands in for the host port: the kernel every read goes through.
extern kernel::Kernel* libpsamp_port;
/// Stands in for the device registry's master port: the same kernel.
extern kernel::Kernel* libpsamp_master_port;
extern char* libpsamp_arg;
extern uint32_t libpsamp_argmax;
extern uint32_t interval;
/// LIBPSAMP_FIGURES_* of the following samples.
extern uint32_t libpsamp_figures;
extern bool ignore_PPP;
extern dch* libpsamp_oinfo_hash;
extern oinfo* libpsamp_oinfo_list;
extern uint32_t libpsamp_oinfo_nspares;
extern LibpsampPidSet libpsamp_ptree;
extern LibpsampSortSet libpsamp_stree;
extern bool libpsamp_sorted;
extern pinfo* libpsamp_piter;
extern libpsamp_sort_t* libpsamp_sort;
extern void* libpsamp_sort_data;
extern dch* libpsamp_uhash;

/// Installs the kernel the next libpsamp_init reads through and returns the one it replaces; null
/// means the live system's /proc. Tests hand in a fake with scripted processes.
kernel::Kernel* LibpsampSetKernel(kernel::Kernel* a_kernel);

int libpsamp_p_print(void* a_data, const char* a_format, ...);
bool libpsamp_p_load_get(libpsamp_cpu_load* a_dest);
bool libpsamp_p_proc_table_read(bool a_reg);
oinfo* libpsamp_p_oinfo_insert(uint32_t a_obj_id, uint32_t a_share_mode, uint32_t a_resident,
                               uint32_t a_ref_count, uint64_t a_size, pinfo* a_pinfo);
/// Scans the regions of `a_task` (the sampler's own) from `a_start` for `a_size` bytes.
void libpsamp_p_fw_scan(kernel::RegionSource& a_task, uint64_t a_start, uint64_t a_size);
/// The record of `a_pid`, or null.
pinfo* libpsamp_p_pfind(int32_t a_pid);
/// Unlinks `a_pinfo` from the pid set; the caller then releases it.
void libpsamp_p_premove(pinfo* a_pinfo);
/// Unlinks a record and releases it with its command text.
void libpsamp_p_pdrop(pinfo* a_pinfo);

#endif  // SAMPLER_LIBPSAMP_STATE_H_
