#include "sampler/ch.h"

#include <bit>
#include <cstring>

#include "sampler/assertion.h"

namespace {

constexpr unsigned char kPoisonByte = 0x5A;

// The same value as ch_direct_hash in fewer instructions, for the hot paths: the value shifted
// past its lowest set bit. Setting bit 31 first leaves the lowest set bit of any non-zero value
// where it is and gives 0 a shift count too (0 >> 31 >> 1 is still 0).
inline uint32_t DirectHashInline(const void* a_key) {
  const uint32_t x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a_key));
  return (x >> std::countr_zero(x | 0x80000000u)) >> 1;
}

// The sampler's tables hash and compare keys by value. Recognising ch_direct_hash lets the hot
// paths compute it inline; any other function is called through its pointer.
uint32_t Hash(const ch* a_ch, const void* a_key) {
  return a_ch->hash == ch_direct_hash ? DirectHashInline(a_key) : a_ch->hash(a_key);
}

// hash modulo table_size; a mask when the size is a power of two, as the sampler's sizes are, which
// keeps a division off the path to the bucket load.
uint32_t SlotOf(const ch* a_ch, uint32_t hash) {
  const uint32_t size = a_ch->table_size;
  return (size & (size - 1)) == 0 ? hash & (size - 1) : hash % size;
}

// The magic check of an item met by the public operation `function`.
void CheckItem(const chi* chi, const char* function) {
  LIBPSAMP_ASSERT_FOR(function, chi->magic == LIBPSAMP_CHI_MAGIC);
}

// Links `item` into the table-wide ring just before `head`, that is at its tail.
void LinkAllBefore(chi* head, chi* item) {
  item->all_next = head;
  item->all_prev = head->all_prev;
  head->all_prev->all_next = item;
  head->all_prev = item;
}

void LinkBucketBefore(chi* head, chi* item) {
  item->bucket_next = head;
  item->bucket_prev = head->bucket_prev;
  head->bucket_prev->bucket_next = item;
  head->bucket_prev = item;
}

// Takes `item` off both rings, moving the ring heads on (to null when it was alone), and points its
// links at itself.
void Unlink(ch* a_ch, chi* item) {
  if (a_ch->items == item) {
    a_ch->items = item->all_next != item ? item->all_next : nullptr;
  }
  item->all_prev->all_next = item->all_next;
  item->all_next->all_prev = item->all_prev;
  item->all_next = item;
  item->all_prev = item;

  chi*& bucket = a_ch->table[item->slot];
  if (bucket == item) {
    bucket = item->bucket_next != item ? item->bucket_next : nullptr;
  }
  item->bucket_prev->bucket_next = item->bucket_next;
  item->bucket_next->bucket_prev = item->bucket_prev;
  item->bucket_next = item;
  item->bucket_prev = item;
}

void Deliver(chi* item, const void** r_key, void** r_data, chi** r_chi) {
  if (r_key != nullptr) *r_key = item->key;
  if (r_data != nullptr) *r_data = item->data;
  if (r_chi != nullptr) {
    item->magic = 0;
    *r_chi = item;
  }
}

// The newest item whose key matches `a_key`, or null. `function` names the public operation for the
// magic check of each visited item. `Equal` compares the search key with an item's key.
template <typename Equal>
[[gnu::always_inline]] inline chi* FindIn(ch* a_ch, uint32_t hash, const void* a_key, Equal equal,
                                          const char* function) {
  chi* const head = a_ch->table[SlotOf(a_ch, hash)];
  if (head == nullptr) return nullptr;
  chi* item = head;
  do {
    CheckItem(item, function);
    if (equal(a_key, item->key)) return item;
    item = item->bucket_next;
  } while (item != head);
  return nullptr;
}

bool UsesDirectKeys(const ch* a_ch) {
  return a_ch->hash == ch_direct_hash && a_ch->key_comp == ch_direct_key_comp;
}

bool SameValue(const void* a_k1, const void* a_k2) { return a_k1 == a_k2; }

// FindIn with the table's own functions, or their inline forms for direct keys.
[[gnu::always_inline]] inline chi* Find(ch* a_ch, const void* a_key, const char* function) {
  if (UsesDirectKeys(a_ch)) return FindIn(a_ch, DirectHashInline(a_key), a_key, SameValue, function);
  return FindIn(a_ch, a_ch->hash(a_key), a_key, a_ch->key_comp, function);
}

bool DeliverData(const chi* found, void** r_data) {
  if (found == nullptr) return true;
  if (r_data != nullptr) *r_data = found->data;
  return false;
}

// ch_search of a table with other than direct keys, once the table is checked.
[[gnu::noinline]] bool SearchByFunctions(ch* a_ch, const void* a_key, void** r_data, const char* function) {
  return DeliverData(FindIn(a_ch, a_ch->hash(a_key), a_key, a_ch->key_comp, function), r_data);
}

}  // namespace

void ch_new(ch* a_ch, uint32_t a_table_size, ChHash* a_hash, ChKeyComp* a_key_comp) {
  LIBPSAMP_ASSERT(a_table_size > 0);
  LIBPSAMP_ASSERT(a_hash != NULL);
  LIBPSAMP_ASSERT(a_key_comp != NULL);
  LIBPSAMP_ASSERT(a_ch != NULL);

  std::memset(static_cast<void*>(a_ch), 0, ChStorageBytes(a_table_size));
  a_ch->table_size = a_table_size;
  a_ch->hash = a_hash;
  a_ch->key_comp = a_key_comp;
  a_ch->magic = LIBPSAMP_CH_MAGIC;
}

void ch_delete(ch* a_ch) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);

  while (a_ch->items != nullptr) {
    chi* item = a_ch->items;
    CheckItem(item, __func__);
    // Only the table-wide ring is kept consistent: the buckets are poisoned below anyway.
    a_ch->items = item->all_next != item ? item->all_next : nullptr;
    item->all_prev->all_next = item->all_next;
    item->all_next->all_prev = item->all_prev;
    std::memset(static_cast<void*>(item), kPoisonByte, sizeof(*item));
  }
  std::memset(static_cast<void*>(a_ch), kPoisonByte, ChStorageBytes(a_ch->table_size));
}

uint32_t ch_count(const ch* a_ch) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);
  return a_ch->count;
}

void ch_clear(ch* a_ch) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);
  ch_new(a_ch, a_ch->table_size, a_ch->hash, a_ch->key_comp);
}

void ch_insert(ch* a_ch, const void* a_key, void* a_data, chi* a_chi) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);
  LIBPSAMP_ASSERT(a_chi != NULL);

  a_chi->key = a_key;
  a_chi->data = a_data;
  a_chi->magic = LIBPSAMP_CHI_MAGIC;
  ChRelink(a_ch, a_chi);
}

uint32_t ChSlot(const ch* a_ch, const void* a_key) { return SlotOf(a_ch, Hash(a_ch, a_key)); }

void ChRelink(ch* a_ch, chi* a_chi) {
  a_chi->all_next = a_chi;
  a_chi->all_prev = a_chi;
  a_chi->bucket_next = a_chi;
  a_chi->bucket_prev = a_chi;
  a_chi->slot = ChSlot(a_ch, a_chi->key);

  // Tail of the table-wide ring: the head stays the oldest item (or becomes this one).
  if (a_ch->items != nullptr) LinkAllBefore(a_ch->items, a_chi);
  a_ch->items = a_chi->all_next;

  // Head of the bucket ring, so that lookups meet the newest duplicate first.
  chi*& bucket = a_ch->table[a_chi->slot];
  if (bucket != nullptr) LinkBucketBefore(bucket, a_chi);
  bucket = a_chi;

  a_ch->count++;
}

bool ch_search(ch* a_ch, const void* a_key, void** r_data) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);

  // Lookups are the hot path of the sampler's tables, which all use direct keys. For those the
  // walk makes no call and saves no register, so that the processor can overlap the cache misses
  // of many consecutive lookups; any other table is handed on as a tail call.
  if (!UsesDirectKeys(a_ch)) return SearchByFunctions(a_ch, a_key, r_data, __func__);
  return DeliverData(FindIn(a_ch, DirectHashInline(a_key), a_key, SameValue, __func__), r_data);
}

bool ch_remove(ch* a_ch, const void* a_key, const void** r_key, void** r_data, chi** r_chi) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);

  chi* const found = Find(a_ch, a_key, __func__);
  if (found == nullptr) return true;
  Unlink(a_ch, found);
  Deliver(found, r_key, r_data, r_chi);
  a_ch->count--;
  return false;
}

bool ch_get_iterate(ch* a_ch, const void** r_key, void** r_data) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);

  chi* const head = a_ch->items;
  if (head == nullptr) return true;
  CheckItem(head, __func__);
  if (r_key != nullptr) *r_key = head->key;
  if (r_data != nullptr) *r_data = head->data;
  a_ch->items = head->all_next;
  return false;
}

bool ch_remove_iterate(ch* a_ch, const void** r_key, void** r_data, chi** r_chi) {
  LIBPSAMP_ASSERT(a_ch != NULL);
  LIBPSAMP_ASSERT(a_ch->magic == LIBPSAMP_CH_MAGIC);

  chi* const head = a_ch->items;
  if (head == nullptr) return true;
  CheckItem(head, __func__);
  Unlink(a_ch, head);
  Deliver(head, r_key, r_data, r_chi);
  a_ch->count--;
  return false;
}

uint32_t ch_string_hash(const void* a_key) {
  LIBPSAMP_ASSERT(a_key != NULL);

  uint32_t h = 5381;
  for (const char* c = static_cast<const char*>(a_key); *c != '\0'; ++c) {
    // Bytes count as signed values: 0xE9 adds -23.
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  return h;
}

uint32_t ch_direct_hash(const void* a_key) {
  uint32_t x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a_key));
  // Drop the lowest set bit and every zero below it, found by halving the search range.
  if ((x & 0xFFFF) == 0) x >>= 16;
  if ((x & 0xFF) == 0) x >>= 8;
  if ((x & 0xF) == 0) x >>= 4;
  if ((x & 0x3) == 0) x >>= 2;
  if ((x & 0x1) == 0) x >>= 1;
  return x >> 1;
}

bool ch_string_key_comp(const void* a_k1, const void* a_k2) {
  LIBPSAMP_ASSERT(a_k1 != NULL);
  LIBPSAMP_ASSERT(a_k2 != NULL);
  return std::strcmp(static_cast<const char*>(a_k1), static_cast<const char*>(a_k2)) == 0;
}

bool ch_direct_key_comp(const void* a_k1, const void* a_k2) { return a_k1 == a_k2; }
