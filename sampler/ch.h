// ch: a fixed-size chained hash table that allocates nothing.
//
// The caller supplies the storage of the table record (fixed fields followed by its bucket heads,
// see ChStorageBytes) and of every item; items are usually embedded at the start of the caller's
// own records. Keys and data are opaque pointer-sized values: the table never dereferences them
// except through the caller's hash and key comparison functions.
//
// Every item is on two circular doubly linked rings: the table-wide ring, in insertion order, whose
// head is `items`, and the ring of its bucket, newest first. An item alone on a ring points to
// itself. Duplicate keys are allowed; lookups find the most recently inserted one.
//
// Results: functions returning bool return false on success / found and true on failure / not
// found. Misuse (null records, records whose magic is wrong) stops the process with an assertion
// naming the failed check.
//
// No locking: one thread at a time per table.

#ifndef SAMPLER_CH_H_
#define SAMPLER_CH_H_

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t LIBPSAMP_CH_MAGIC = 0x574936AF;
inline constexpr uint32_t LIBPSAMP_CHI_MAGIC = 0xABDCEE0E;

/// Hash of a key; the table reduces it modulo its bucket count.
typedef uint32_t ChHash(const void* a_key);
/// True when the two keys are equal. The search key is always the first argument.
typedef bool ChKeyComp(const void* a_k1, const void* a_k2);

/// One stored pair. Caller storage; it belongs to the table from ch_insert until it is removed,
/// forgotten by ch_clear or poisoned by ch_delete. The caller must not touch the fields meanwhile.
struct chi {
  uint32_t magic;  // LIBPSAMP_CHI_MAGIC while linked; 0 once handed back through an r_chi
  const void* key;
  void* data;
  chi* all_next;  // table-wide ring, insertion order
  chi* all_prev;
  chi* bucket_next;  // ring of bucket `slot`, newest first
  chi* bucket_prev;
  uint32_t slot;  // hash(key) modulo table_size
};

/// The table record. Caller storage of ChStorageBytes(table_size) bytes, aligned for ch.
struct ch {
  uint32_t magic;  // LIBPSAMP_CH_MAGIC while valid
  chi* items;      // head of the table-wide ring (the oldest item); null when empty
  uint32_t count;
  uint32_t table_size;  // number of buckets, at least 1
  ChHash* hash;
  ChKeyComp* key_comp;
  chi* table[];  // table_size bucket heads; null for an empty bucket
};

/// Storage a table record with `table_size` buckets needs.
constexpr size_t ChStorageBytes(uint32_t table_size) {
  return offsetof(ch, table) + static_cast<size_t>(table_size) * sizeof(chi*);
}

/// Makes `a_ch` (ChStorageBytes(a_table_size) bytes) an empty valid table.
void ch_new(ch* a_ch, uint32_t a_table_size, ChHash* a_hash, ChKeyComp* a_key_comp);

/// Retires the table: every still-linked item and then the whole record with its buckets are
/// overwritten with the byte 0x5A, so any later use fails the magic check. Frees nothing.
void ch_delete(ch* a_ch);

uint32_t ch_count(const ch* a_ch);

/// Links `a_chi` (caller storage, need not be initialised) as the newest item. Constant time.
void ch_insert(ch* a_ch, const void* a_key, void* a_data, chi* a_chi);

/// Links `a_chi`, which already holds its key, data and magic, as the newest item of `a_ch` without
/// changing any of the three. dch uses it to move items into a resized table; callers of the table
/// itself use ch_insert. Makes no checks.
void ChRelink(ch* a_ch, chi* a_chi);

/// The bucket `a_key` belongs to in `a_ch`. Makes no checks.
uint32_t ChSlot(const ch* a_ch, const void* a_key);

/// Unlinks the newest item whose key matches `a_key` and delivers its key, data and item through
/// the out-arguments that are non-null. A delivered item has its magic cleared; an item not asked
/// for keeps it. Returns true when no item matches.
bool ch_remove(ch* a_ch, const void* a_key, const void** r_key, void** r_data, chi** r_chi);

/// Forgets every item: buckets, ring and count become empty. The items are left as they are and
/// stay the caller's.
void ch_clear(ch* a_ch);

/// Looks `a_key` up; on a match stores its data in `*r_data` when given and returns false.
bool ch_search(ch* a_ch, const void* a_key, void** r_data);

/// Delivers the head item of the table-wide ring and moves the head on to the next item. There is
/// no end marker: `count` calls visit every item once in insertion order and leave the head where it
/// started; further calls go around again. Returns true only when the table is empty.
bool ch_get_iterate(ch* a_ch, const void** r_key, void** r_data);

/// Removes the head item (the oldest) and delivers it as ch_remove does. Returns true when empty.
bool ch_remove_iterate(ch* a_ch, const void** r_key, void** r_data, chi** r_chi);

/// Hash of a NUL-terminated string: h = h * 33 + c from 5381, with each byte sign-extended.
uint32_t ch_string_hash(const void* a_key);

/// Hash of the key's own value, taken as an unsigned 32-bit integer (a wider key is truncated to
/// its low 32 bits): the value shifted right past its lowest set bit. 0 hashes to 0.
uint32_t ch_direct_hash(const void* a_key);

/// True when the two NUL-terminated strings are equal byte for byte.
bool ch_string_key_comp(const void* a_k1, const void* a_k2);

/// True when the two pointer-sized values are equal.
bool ch_direct_key_comp(const void* a_k1, const void* a_k2);

#endif  // SAMPLER_CH_H_
