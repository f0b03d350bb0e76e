// dch: a chained hash table that grows and shrinks.
//
// dch wraps one ch table (see ch.h) and replaces it by a larger one when it fills up and by a
// smaller one when enough items have been removed. Bucket counts are base_table times a power-of-two
// factor. Items are never copied: their chi records (caller storage) are re-linked into the new
// table in their insertion order, so pointers to them stay valid across resizing, and the
// insertion order seen by dch_get_iterate survives it. The move takes the ring from its current
// head and puts each item at the head of its new bucket, so among items with equal keys a lookup
// after a resize finds the one latest on the ring from that head: the newest one unless
// dch_get_iterate had moved the head.
//
// Growth runs before an insertion that would take the count above grow_factor * base_grow. Shrink
// runs before every removal (found or not) when the count after it would be below
// grow_factor * base_shrink; it goes to the smallest factor whose growth threshold that count does
// not reach. A base_shrink of 0 never shrinks. Callers must keep base_shrink at most half of
// base_grow, or a shrink stops the process on its factor check.
//
// The only allocations are the record (when the caller gives no storage) and the ch tables, made
// through the process-wide DchAllocator. When one fails, or when the new bucket count would not
// fit in 32 bits, growth or shrink is skipped and the table keeps working at its current size.
//
// Results follow ch: false = success / found, true = failure / not found; misuse stops the process
// with an assertion. No locking: one thread at a time per table.

#ifndef SAMPLER_DCH_H_
#define SAMPLER_DCH_H_

#include <cstddef>
#include <cstdint>

#include "sampler/ch.h"

inline constexpr uint32_t LIBPSAMP_DCH_MAGIC = 0x4327589E;

struct dch {
  uint32_t magic;        // LIBPSAMP_DCH_MAGIC while valid
  bool allocated;        // dch_new allocated this record and dch_delete releases it
  uint32_t base_table;   // bucket count at factor 1
  uint32_t base_grow;    // items per factor unit above which the table grows
  uint32_t base_shrink;  // items per factor unit below which the table shrinks
  uint32_t grow_factor;  // a power of two, at least 1
  ChHash* hash;
  ChKeyComp* key_comp;
  struct ch* ch;  // current table of grow_factor * base_table buckets, owned by this record
};

/// The storage functions of every dch. `allocate` returns null when out of memory.
struct DchAllocator {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};

/// Installs `allocator` for all dch records and tables and returns the one it replaces (initially
/// malloc and free). Blocks are released through the allocator installed at the time, so swap it
/// only while no dch made under the other one is alive.
DchAllocator DchSetAllocator(DchAllocator allocator);

/// Creates an empty table at factor 1 in `a_dch` (zeroed first) or, when `a_dch` is null, in a
/// record of its own. Returns the record, or null when an allocation failed (an allocated record
/// is released again; given storage is left zeroed).
dch* dch_new(dch* a_dch, uint32_t a_base_table, uint32_t a_base_grow, uint32_t a_base_shrink, ChHash* a_hash,
             ChKeyComp* a_key_comp);

/// Retires the table: ch_delete poisons the current table and every still-linked item, the table's
/// storage is released, then the record is released if dch_new allocated it and otherwise
/// overwritten with the byte 0x5A.
void dch_delete(dch* a_dch);

uint32_t dch_count(const dch* a_dch);

/// ch_clear of the current table; the size stays as it is.
void dch_clear(dch* a_dch);

/// Grows when needed, then ch_insert. Always returns false.
bool dch_insert(dch* a_dch, const void* a_key, void* a_data, chi* a_chi);

/// ch_search of the current table.
bool dch_search(dch* a_dch, const void* a_key, void** r_data);

/// ch_get_iterate of the current table (rotating, no end marker).
bool dch_get_iterate(dch* a_dch, const void** r_key, void** r_data);

/// Shrinks when needed, then ch_remove.
bool dch_remove(dch* a_dch, const void* a_key, const void** r_key, void** r_data, chi** r_chi);

/// Shrinks when needed, then ch_remove_iterate.
bool dch_remove_iterate(dch* a_dch, const void** r_key, void** r_data, chi** r_chi);

#endif  // SAMPLER_DCH_H_
