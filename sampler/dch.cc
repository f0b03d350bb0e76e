#include "sampler/dch.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "sampler/assertion.h"

namespace {

constexpr unsigned char kPoisonByte = 0x5A;

// Tables of a megabyte or two and more are aligned to and advised for huge pages: a lookup in a
// large table misses the cache on its bucket anyway, and a huge page spares it the page-table walk
// as well. The storage is released with free() like any other.
void* AllocateStorage(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes < kHugePage) return std::malloc(bytes);
  void* storage = nullptr;
  if (posix_memalign(&storage, kHugePage, bytes) != 0) return nullptr;
  madvise(storage, bytes, MADV_HUGEPAGE);
  return storage;
}

DchAllocator gDchAllocator = {AllocateStorage, std::free};

// How far ahead on the old ring MoveItems fetches the new bucket of an item. Re-linking a large
// table is bound by the cache misses on the new buckets; fetching them ahead lets the misses of
// many items overlap.
constexpr uint32_t kPrefetchAhead = 16;

// Moves every item of `from` into `to`, oldest first, so that `to` keeps the insertion order.
// Only the table-wide ring of `from` is kept consistent; its buckets are left stale for the caller
// to retire.
void MoveItems(ch* from, ch* to) {
  const uint32_t count = from->count;
  // A cursor kPrefetchAhead items ahead of the one being moved; it only reads items that have not
  // moved yet.
  chi* ahead = from->items;
  for (uint32_t i = 0; i < count && i < kPrefetchAhead; ++i) {
    __builtin_prefetch(&to->table[ChSlot(to, ahead->key)], 1);
    ahead = ahead->all_next;
  }
  for (uint32_t left = count; left > 0; --left) {
    if (left > kPrefetchAhead) {
      __builtin_prefetch(&to->table[ChSlot(to, ahead->key)], 1);
      ahead = ahead->all_next;
    }
    chi* const item = from->items;
    from->items = item->all_next != item ? item->all_next : nullptr;
    item->all_prev->all_next = item->all_next;
    item->all_next->all_prev = item->all_prev;
    ChRelink(to, item);
  }
}

// Replaces the current table by one at `new_factor`. Skipped, leaving everything as it was, when
// the bucket count does not fit in 32 bits or the storage cannot be had.
void Resize(dch* a_dch, uint64_t new_factor) {
  const uint64_t buckets = new_factor * a_dch->base_table;
  if (buckets > UINT32_MAX) return;
  const uint32_t table_size = static_cast<uint32_t>(buckets);
  ch* const table = static_cast<ch*>(gDchAllocator.allocate(ChStorageBytes(table_size)));
  if (table == nullptr) return;

  ch_new(table, table_size, a_dch->hash, a_dch->key_comp);
  MoveItems(a_dch->ch, table);
  a_dch->grow_factor = static_cast<uint32_t>(new_factor);
  // The moved items belong to the new table: retire the old one without poisoning them.
  a_dch->ch->items = nullptr;
  ch_delete(a_dch->ch);
  gDchAllocator.release(a_dch->ch);
  a_dch->ch = table;
}

void GrowIfNeeded(dch* a_dch) {
  const uint32_t c = a_dch->ch->count;
  if (c + 1 > a_dch->grow_factor * a_dch->base_grow) {
    Resize(a_dch, static_cast<uint64_t>(a_dch->grow_factor) * 2);
  }
}

// Runs before every removal, whether or not it will find anything; `function` names that removal
// in the messages of the factor checks. In unsigned arithmetic c - 1 wraps for an empty table,
// which therefore never shrinks.
void ShrinkIfNeeded(dch* a_dch, const char* function) {
  const uint32_t c = a_dch->ch->count;
  if (!(c - 1 < a_dch->grow_factor * a_dch->base_shrink && a_dch->grow_factor > 1)) return;

  uint32_t new_factor = 1;
  while (c - 1 >= new_factor * a_dch->base_grow) {
    LIBPSAMP_ASSERT_FOR(function, new_factor < a_dch->grow_factor);
    new_factor *= 2;
  }
  LIBPSAMP_ASSERT_FOR(function, new_factor > 0);
  LIBPSAMP_ASSERT_FOR(function, new_factor < a_dch->grow_factor);
  Resize(a_dch, new_factor);
}

}  // namespace

DchAllocator DchSetAllocator(DchAllocator allocator) {
  const DchAllocator previous = gDchAllocator;
  gDchAllocator = allocator;
  return previous;
}

dch* dch_new(dch* a_dch, uint32_t a_base_table, uint32_t a_base_grow, uint32_t a_base_shrink, ChHash* a_hash,
             ChKeyComp* a_key_comp) {
  LIBPSAMP_ASSERT(a_base_table > 0);
  LIBPSAMP_ASSERT(a_base_grow > 0);
  LIBPSAMP_ASSERT(a_base_grow > a_base_shrink);
  LIBPSAMP_ASSERT(a_hash != NULL);
  LIBPSAMP_ASSERT(a_key_comp != NULL);

  bool allocated = false;
  if (a_dch == nullptr) {
    a_dch = static_cast<dch*>(gDchAllocator.allocate(sizeof(dch)));
    if (a_dch == nullptr) return nullptr;
    allocated = true;
  }
  std::memset(static_cast<void*>(a_dch), 0, sizeof(*a_dch));
  a_dch->allocated = allocated;
  a_dch->base_table = a_base_table;
  a_dch->base_grow = a_base_grow;
  a_dch->base_shrink = a_base_shrink;
  a_dch->hash = a_hash;
  a_dch->key_comp = a_key_comp;
  a_dch->grow_factor = 1;

  a_dch->ch = static_cast<ch*>(gDchAllocator.allocate(ChStorageBytes(a_base_table)));
  if (a_dch->ch == nullptr) {
    if (allocated) gDchAllocator.release(a_dch);
    return nullptr;
  }
  ch_new(a_dch->ch, a_base_table, a_hash, a_key_comp);
  a_dch->magic = LIBPSAMP_DCH_MAGIC;
  return a_dch;
}

void dch_delete(dch* a_dch) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);

  ch_delete(a_dch->ch);
  gDchAllocator.release(a_dch->ch);
  if (a_dch->allocated) {
    gDchAllocator.release(a_dch);
  } else {
    std::memset(static_cast<void*>(a_dch), kPoisonByte, sizeof(*a_dch));
  }
}

uint32_t dch_count(const dch* a_dch) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  return ch_count(a_dch->ch);
}

void dch_clear(dch* a_dch) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  ch_clear(a_dch->ch);
}

bool dch_insert(dch* a_dch, const void* a_key, void* a_data, chi* a_chi) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  GrowIfNeeded(a_dch);
  ch_insert(a_dch->ch, a_key, a_data, a_chi);
  return false;
}

bool dch_search(dch* a_dch, const void* a_key, void** r_data) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  return ch_search(a_dch->ch, a_key, r_data);
}

bool dch_get_iterate(dch* a_dch, const void** r_key, void** r_data) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  return ch_get_iterate(a_dch->ch, r_key, r_data);
}

bool dch_remove(dch* a_dch, const void* a_key, const void** r_key, void** r_data, chi** r_chi) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  ShrinkIfNeeded(a_dch, __func__);
  return ch_remove(a_dch->ch, a_key, r_key, r_data, r_chi);
}

bool dch_remove_iterate(dch* a_dch, const void** r_key, void** r_data, chi** r_chi) {
  LIBPSAMP_ASSERT(a_dch != NULL);
  LIBPSAMP_ASSERT(a_dch->magic == LIBPSAMP_DCH_MAGIC);
  ShrinkIfNeeded(a_dch, __func__);
  return ch_remove_iterate(a_dch->ch, r_key, r_data, r_chi);
}
