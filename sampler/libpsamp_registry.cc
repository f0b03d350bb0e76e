// The process registry: records by pid, iteration that drops stale records, sorting, region-walk
// registration, state names and the user-name cache.

// Assertions name the library, whichever of its files makes them.
#define LIBPSAMP_SOURCE_FILE "libpsamp"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "sampler/assertion.h"
#include "sampler/libpsamp_state.h"

LibpsampPidSet libpsamp_ptree;
LibpsampSortSet libpsamp_stree;
// Chooses which set libpsamp_piterate walks: false for the pid set, true for the sorted set that
// libpsamp_psort builds.
bool libpsamp_sorted;
// The record libpsamp_piterate returned last. Null means the next call starts at the beginning,
// and reaching the end resets it to null.
pinfo* libpsamp_piter;
libpsamp_sort_t* libpsamp_sort;
void* libpsamp_sort_data;

namespace {

const char* const kStateNames[LIBPSAMP_STATE_MAX + 1] = {"zombie", "running", "stuck",  "sleeping",
                                                         "idle",   "stopped", "halted", "unknown"};

// A record not stamped with the latest sample number is stale.
bool Current(const pinfo& record) { return record.psamp.seq == tsamp.seq; }

}  // namespace

bool LibpsampSortLess::operator()(const pinfo& a, const pinfo& b) const {
  // Only a result of exactly -1 places `a` before `b`; a callback returning -2 would count as not
  // less.
  return libpsamp_sort(libpsamp_sort_data, &a.psamp, &b.psamp) == -1;
}

pinfo* libpsamp_p_pfind(int32_t a_pid) {
  const auto found = libpsamp_ptree.find(a_pid, LibpsampPidLess());
  return found == libpsamp_ptree.end() ? nullptr : &*found;
}

void libpsamp_p_premove(pinfo* a_pinfo) { libpsamp_ptree.erase(libpsamp_ptree.iterator_to(*a_pinfo)); }

void libpsamp_p_pdrop(pinfo* a_pinfo) {
  libpsamp_p_premove(a_pinfo);
  // An intrusive set does not own its elements, so the record must leave both sets before it is
  // deleted. The check matters because iterator_to needs a linked record, and one not sorted yet
  // has no place in this set.
  if (a_pinfo->sort_link.is_linked()) libpsamp_stree.erase(libpsamp_stree.iterator_to(*a_pinfo));
  std::free(a_pinfo->psamp.command);
  delete a_pinfo;
}

psamp* libpsamp_piterate() {
  LIBPSAMP_ASSERT(tsamp.seq != 0);
  if (libpsamp_sorted) {
    // No staleness check is made here, because libpsamp_psort inserted current records only.
    LibpsampSortSet::iterator next =
        libpsamp_piter == nullptr ? libpsamp_stree.begin() : ++libpsamp_stree.iterator_to(*libpsamp_piter);
    if (next == libpsamp_stree.end()) {
      libpsamp_piter = nullptr;
      return nullptr;
    }
    libpsamp_piter = &*next;
    return &libpsamp_piter->psamp;
  }
  LibpsampPidSet::iterator at =
      libpsamp_piter == nullptr ? libpsamp_ptree.begin() : ++libpsamp_ptree.iterator_to(*libpsamp_piter);
  for (;;) {
    if (at == libpsamp_ptree.end()) {
      libpsamp_piter = nullptr;
      return nullptr;
    }
    pinfo& record = *at;
    if (Current(record)) {
      libpsamp_piter = &record;
      return &record.psamp;
    }
    // Step on first: dropping the record frees the link the iterator stands on.
    ++at;
    libpsamp_p_pdrop(&record);
  }
}

void libpsamp_psort(libpsamp_sort_t* a_sort, void* a_data) {
  LIBPSAMP_ASSERT(tsamp.seq != 0);
  // Unlinks the records of an earlier sort, since a hook that is still linked cannot be inserted
  // again.
  libpsamp_stree.clear();
  libpsamp_piter = nullptr;
  libpsamp_sorted = true;
  // The callback and its data must be in place before the first insert, which already compares
  // through them.
  libpsamp_sort = a_sort;
  libpsamp_sort_data = a_data;
  tsamp.nprocs = 0;
  for (LibpsampPidSet::iterator at = libpsamp_ptree.begin(); at != libpsamp_ptree.end();) {
    pinfo& record = *at++;
    if (!Current(record)) {
      libpsamp_p_pdrop(&record);
      continue;
    }
    libpsamp_stree.insert(record);
    tsamp.nprocs += 1;
  }
}

// Returns true on failure, when no record has this pid.
bool libpsamp_preg(int32_t a_pid, uint32_t a_preg) {
  pinfo* record = libpsamp_p_pfind(a_pid);
  if (record == nullptr) return true;
  record->preg = a_preg;
  return false;
}

const char* libpsamp_state_str(uint32_t a_state) {
  LIBPSAMP_ASSERT(a_state <= LIBPSAMP_STATE_MAX);
  return kStateNames[a_state];
}

const char* libpsamp_username(uint32_t a_uid) {
  // The uid itself, cast to a pointer, is the key, so no key storage is needed.
  const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(a_uid));
  void* data = nullptr;
  if (!dch_search(libpsamp_uhash, key, &data)) return static_cast<libpsamp_uent*>(data)->name;
  auto* entry = new (std::nothrow) libpsamp_uent();
  if (entry == nullptr) return nullptr;
  entry->uid = a_uid;
  setpwent();
  const struct passwd* account = getpwuid(a_uid);
  // An unknown uid is not cached, so the next call for it asks the account database again.
  if (account == nullptr) {
    endpwent();
    delete entry;
    return nullptr;
  }
  // The nine-byte field keeps eight characters: "christopher" becomes "christop".
  snprintf(entry->name, sizeof(entry->name), "%s", account->pw_name);
  endpwent();
  dch_insert(libpsamp_uhash, key, entry, &entry->item);
  return entry->name;
}
