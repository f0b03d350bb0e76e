/*
 * Exercises the hash table of ch.h, where the caller owns both the table record and the items, and
 * each inserted item sits on a table-wide ring and on the ring of its bucket. Small fixed cases
 * pin down hashing, comparison, lookup, rotation, draining, clearing and poisoning; a random run
 * then compares every step with a list that models the table-wide ring. Search, remove and iterate
 * calls return true when there is nothing to return, so EXPECT_FALSE marks a hit. The death tests
 * at the end check that a misuse aborts with the text of the failed check.
 */
#include "sampler/ch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/sampler/ring_model.h"
#include "tests/support/assertion_message.h"

namespace {

// Direct keys and data are plain values carried in pointers.
void* Key(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Caller storage for a table record with `buckets` buckets, made a valid table on construction.
class Table {
 public:
  // The storage is counted in max_align_t units so that the cast in get() yields a suitably
  // aligned record. Dividing and adding one never falls short: with 16-byte units, 40 bytes become
  // 3 units, and so do 32. Items are not owned, and destruction drops the storage without calling
  // ch_delete.
  explicit Table(uint32_t buckets, ChHash* hash = ch_direct_hash, ChKeyComp* key_comp = ch_direct_key_comp)
      : storage_(ChStorageBytes(buckets) / sizeof(std::max_align_t) + 1) {
    ch_new(get(), buckets, hash, key_comp);
  }
  ch* get() { return reinterpret_cast<ch*>(storage_.data()); }
  // Raw view of the same storage, which outlives ch_delete and so lets a test look for the poison.
  const unsigned char* bytes() { return reinterpret_cast<const unsigned char*>(storage_.data()); }

 private:
  std::vector<std::max_align_t> storage_;
};

// Compares every byte, padding included, so a match means the whole extent was overwritten and not
// just the named fields.
bool AllBytesAre(const void* block, size_t size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// Checks both rings of every item against count, slots and back links.
void ExpectConsistent(ch* t) {
  uint32_t on_ring = 0;
  if (t->items != nullptr) {
    const chi* item = t->items;
    do {
      ASSERT_EQ(item->magic, LIBPSAMP_CHI_MAGIC);
      ASSERT_EQ(item->all_next->all_prev, item);
      // The stored slot must agree with a fresh hash: direct key 5 hashes to 2, which is slot 2 of
      // 8 buckets but slot 0 of a single one.
      ASSERT_EQ(item->slot, t->hash(item->key) % t->table_size);
      // Counting inside the loop bounds the walk. A ring that never leads back to its head fails
      // here once it passes count, instead of looping for ever.
      ASSERT_LE(++on_ring, t->count);
      item = item->all_next;
    } while (item != t->items);
  }
  EXPECT_EQ(on_ring, t->count);

  uint32_t in_buckets = 0;
  for (uint32_t b = 0; b < t->table_size; ++b) {
    const chi* const head = t->table[b];
    if (head == nullptr) continue;
    const chi* item = head;
    do {
      // Catches an item linked into a foreign bucket, which the totals alone would not show.
      ASSERT_EQ(item->slot, b);
      ASSERT_EQ(item->bucket_next->bucket_prev, item);
      ASSERT_LE(++in_buckets, t->count);
      item = item->bucket_next;
    } while (item != head);
  }
  // An item missing from its bucket lowers this total even when the table-wide ring is complete.
  EXPECT_EQ(in_buckets, t->count);
}

// Follows the links directly instead of calling ch_get_iterate, so the head stays where it is.
std::vector<const void*> RingKeys(ch* t) {
  std::vector<const void*> keys;
  if (t->items == nullptr) return keys;
  const chi* item = t->items;
  do {
    keys.push_back(item->key);
    item = item->all_next;
  } while (item != t->items);
  return keys;
}

TEST(ChHashTest, StringHash) {
  struct Case {
    const char* key;
    uint32_t hash;
  };
  // The values follow from starting at 5381 and, for each character, multiplying by 33 and adding
  // it as a signed value: "a" gives 5381 * 33 + 97 = 177670, while "\xE9" counts as -23 and gives
  // 177550. "root" exceeds 2^32 on the way and shows the wrap to 32 bits.
  const Case cases[] = {
      {"", 5381u}, {"a", 177670u}, {"root", 2090695081u}, {"\xE9", 177550u}, {"\x80", 177445u},
  };
  for (const Case& c : cases) EXPECT_EQ(ch_string_hash(c.key), c.hash) << "key \"" << c.key << "\"";
}

TEST(ChHashTest, DirectHash) {
  struct Case {
    uint32_t key;
    uint32_t hash;
  };
  // 0x1234 ends in two zero bits, so it is shifted by 3 to 0x246. Zero has no set bit and a power
  // of two has nothing above its only one, so all of these give hash 0.
  const Case cases[] = {
      {0, 0},        {1, 0},        {2, 0},      {4, 0},          {8, 0},     {0x80000000u, 0},
      {3, 1},        {5, 2},        {6, 1},      {0x1234, 0x246}, {501, 250}, {0xFFFFFFFFu, 0x7FFFFFFFu},
      {0x10000u, 0}, {0x30000u, 1}, {0xA00u, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ch_direct_hash(Key(c.key)), c.hash) << "key " << c.key;
}

// Every value is shifted past its lowest set bit, whatever the number of trailing zeros.
TEST(ChHashTest, DirectHashDropsLowestSetBit) {
  std::mt19937 random(7);
  for (int shift = 0; shift < 32; ++shift) {
    for (int i = 0; i < 200; ++i) {
      // Setting bit 0 before the shift puts the lowest set bit exactly at position `shift`; random
      // bits pushed past bit 31 are lost.
      const uint32_t x = (static_cast<uint32_t>(random()) | 1u) << shift;
      // Widened to 64 bits because at shift 31 the distance is 32, which is undefined for a 32-bit
      // operand.
      ASSERT_EQ(ch_direct_hash(Key(x)), static_cast<uint64_t>(x) >> (std::countr_zero(x) + 1)) << "key " << x;
    }
  }
}

TEST(ChHashTest, DirectHashUsesLow32BitsOfWideKeys) {
  if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "32-bit pointers";
  // The low word is 3, which hashes to 1. If the upper half took part, bit 32 would move down to
  // bit 31 and the result would be 0x80000001.
  EXPECT_EQ(ch_direct_hash(Key(static_cast<uintptr_t>(0x500000003ull))), 1u);
}

TEST(ChHashTest, KeyComparators) {
  struct Case {
    const char* k1;
    const char* k2;
    bool equal;
  };
  const Case cases[] = {{"abc", "abc", true}, {"", "", true}, {"abc", "abd", false}, {"ab", "abc", false}};
  for (const Case& c : cases) {
    std::string copy = c.k2;  // equal contents at another address
    EXPECT_EQ(ch_string_key_comp(c.k1, copy.c_str()), c.equal) << c.k1 << " vs " << c.k2;
  }
  EXPECT_TRUE(ch_direct_key_comp(Key(42), Key(42)));
  EXPECT_FALSE(ch_direct_key_comp(Key(42), Key(43)));
}

TEST(ChTest, StringKeysFoundByContents) {
  Table table(8, ch_string_hash, ch_string_key_comp);
  chi items[2];
  ch_insert(table.get(), "alice", Key(1), &items[0]);
  ch_insert(table.get(), "bob", Key(2), &items[1]);
  // The probe has the same characters at its own address, so a hit shows that contents are
  // compared and not pointers.
  std::string probe = "bob";
  void* data = nullptr;
  EXPECT_FALSE(ch_search(table.get(), probe.c_str(), &data));
  EXPECT_EQ(data, Key(2));
  EXPECT_TRUE(ch_search(table.get(), "carol", nullptr));
}

TEST(ChTest, DuplicateKeysNewestFirst) {
  Table table(4);
  chi older, newer;
  // Equal keys share a bucket whatever its number, so the order on the bucket ring alone decides
  // which of the two is found.
  ch_insert(table.get(), Key(7), Key(100), &older);
  ch_insert(table.get(), Key(7), Key(200), &newer);
  EXPECT_EQ(ch_count(table.get()), 2u);

  void* data = nullptr;
  EXPECT_FALSE(ch_search(table.get(), Key(7), &data));
  EXPECT_EQ(data, Key(200));

  chi* removed = nullptr;
  // Removal picks the same item as the search did, which uncovers the older duplicate for the
  // calls that follow.
  EXPECT_FALSE(ch_remove(table.get(), Key(7), nullptr, &data, &removed));
  EXPECT_EQ(removed, &newer);
  EXPECT_FALSE(ch_search(table.get(), Key(7), &data));
  EXPECT_EQ(data, Key(100));
  EXPECT_FALSE(ch_remove(table.get(), Key(7), nullptr, nullptr, &removed));
  EXPECT_EQ(removed, &older);
  EXPECT_TRUE(ch_remove(table.get(), Key(7), nullptr, nullptr, nullptr));
  EXPECT_EQ(ch_count(table.get()), 0u);
}

// One bucket puts every item on the same bucket ring; many buckets spread them out.
class ChRingTest : public testing::TestWithParam<uint32_t> {};

TEST_P(ChRingTest, GetIterateRotatesWithoutEnd) {
  Table table(GetParam());
  const void* key = nullptr;
  void* data = nullptr;
  EXPECT_TRUE(ch_get_iterate(table.get(), &key, &data));

  chi items[3];
  for (uintptr_t i = 0; i < 3; ++i) ch_insert(table.get(), Key(10 + i), Key(20 + i), &items[i]);
  for (uintptr_t call = 0; call < 7; ++call) {
    // A call hands out the head and then moves the head one item on, so three items come out as
    // 10, 11, 12, 10 and so on, with nothing to mark the end of a round.
    ASSERT_FALSE(ch_get_iterate(table.get(), &key, &data));
    EXPECT_EQ(key, Key(10 + call % 3));
    EXPECT_EQ(data, Key(20 + call % 3));
  }
  // 7 calls leave the head one past its start; two more bring it back.
  ch_get_iterate(table.get(), nullptr, nullptr);
  ch_get_iterate(table.get(), nullptr, nullptr);
  EXPECT_EQ(table.get()->items, &items[0]);
}

TEST_P(ChRingTest, RemoveIterateDrainsInInsertionOrder) {
  Table table(GetParam());
  chi items[3];
  for (uintptr_t i = 0; i < 3; ++i) ch_insert(table.get(), Key(10 + i), Key(20 + i), &items[i]);
  for (uintptr_t i = 0; i < 3; ++i) {
    const void* key = nullptr;
    void* data = nullptr;
    chi* item = nullptr;
    ASSERT_FALSE(ch_remove_iterate(table.get(), &key, &data, &item));
    EXPECT_EQ(key, Key(10 + i));
    EXPECT_EQ(data, Key(20 + i));
    EXPECT_EQ(item, &items[i]);
    // An item handed back through the last argument has its magic cleared, so it fails the item
    // check until it is inserted again.
    EXPECT_EQ(item->magic, 0u);
    EXPECT_EQ(ch_count(table.get()), 2 - i);
    ExpectConsistent(table.get());
  }
  EXPECT_TRUE(ch_remove_iterate(table.get(), nullptr, nullptr, nullptr));
  // The head must not keep pointing at the item drained last.
  EXPECT_EQ(table.get()->items, nullptr);
}

TEST_P(ChRingTest, RemoveKeepsTheOthersInOrder) {
  Table table(GetParam());
  chi items[3];
  for (uintptr_t i = 0; i < 3; ++i) ch_insert(table.get(), Key(10 + i), Key(20 + i), &items[i]);

  const void* key = nullptr;
  void* data = nullptr;
  EXPECT_FALSE(ch_remove(table.get(), Key(11), &key, &data, nullptr));
  EXPECT_EQ(key, Key(11));
  EXPECT_EQ(data, Key(21));
  EXPECT_EQ(items[1].magic, LIBPSAMP_CHI_MAGIC);  // not handed back: magic kept
  // The removed item is linked to itself on both rings and so holds no pointer to its former
  // neighbours.
  EXPECT_EQ(items[1].all_next, &items[1]);
  EXPECT_EQ(items[1].bucket_next, &items[1]);
  EXPECT_EQ(RingKeys(table.get()), (std::vector<const void*>{Key(10), Key(12)}));
  EXPECT_TRUE(ch_search(table.get(), Key(11), nullptr));
  // A second removal of the same key is a miss and must leave the count alone.
  EXPECT_TRUE(ch_remove(table.get(), Key(11), nullptr, nullptr, nullptr));
  EXPECT_EQ(ch_count(table.get()), 2u);
  ExpectConsistent(table.get());
}

// With 64 buckets the keys 10, 11 and 12 hash to 2, 5 and 1, so each item has a bucket ring of its
// own.
INSTANTIATE_TEST_SUITE_P(Buckets, ChRingTest, testing::Values(1u, 64u));

TEST(ChTest, RemovingLastItemsEmptiesBucketAndTable) {
  Table table(8);
  chi a, b;
  ch_insert(table.get(), Key(3), nullptr, &a);  // slot 1
  ch_insert(table.get(), Key(5), nullptr, &b);  // slot 2
  ASSERT_EQ(a.slot, 1u);
  ASSERT_EQ(b.slot, 2u);

  chi* removed = nullptr;
  // The item is both the head of its bucket and the head of the table: the bucket has to become
  // null while the table head passes on to b.
  EXPECT_FALSE(ch_remove(table.get(), Key(3), nullptr, nullptr, &removed));
  EXPECT_EQ(removed, &a);
  EXPECT_EQ(a.magic, 0u);
  EXPECT_EQ(table.get()->table[1], nullptr);
  EXPECT_EQ(table.get()->table[2], &b);
  EXPECT_EQ(table.get()->items, &b);

  EXPECT_FALSE(ch_remove(table.get(), Key(5), nullptr, nullptr, nullptr));
  EXPECT_EQ(table.get()->table[2], nullptr);
  EXPECT_EQ(table.get()->items, nullptr);
  EXPECT_EQ(ch_count(table.get()), 0u);
}

TEST(ChTest, ClearForgetsItemsButLeavesThemAlone) {
  Table table(4);
  chi items[5];
  // Keys 0, 1, 2 and 4 hash to 0 and key 3 hashes to 1, so one bucket holds four items, another
  // holds one and two are empty.
  for (uintptr_t i = 0; i < 5; ++i) ch_insert(table.get(), Key(i), Key(i), &items[i]);
  chi before[5];
  // memcpy takes the padding along, so the memcmp further down can compare whole objects.
  std::memcpy(static_cast<void*>(before), items, sizeof(items));

  ch_clear(table.get());
  EXPECT_EQ(ch_count(table.get()), 0u);
  for (uintptr_t i = 0; i < 5; ++i) EXPECT_TRUE(ch_search(table.get(), Key(i), nullptr));
  EXPECT_TRUE(ch_get_iterate(table.get(), nullptr, nullptr));
  // Cleared items keep their magic and their old links, so neither tells whether an item is still
  // in a table. Inserting one again overwrites what is stale.
  EXPECT_EQ(std::memcmp(before, items, sizeof(items)), 0);
  EXPECT_EQ(table.get()->table_size, 4u);
  EXPECT_EQ(table.get()->magic, LIBPSAMP_CH_MAGIC);

  // Still usable, with the same items.
  ch_insert(table.get(), Key(2), Key(9), &items[2]);
  void* data = nullptr;
  EXPECT_FALSE(ch_search(table.get(), Key(2), &data));
  EXPECT_EQ(data, Key(9));
  ExpectConsistent(table.get());
}

TEST(ChTest, DeletePoisonsRecordBucketsAndLinkedItems) {
  constexpr uint32_t kBuckets = 5;
  Table table(kBuckets);
  chi items[6];
  for (uintptr_t i = 0; i < 6; ++i) ch_insert(table.get(), Key(i * 3), Key(i), &items[i]);
  ch_remove(table.get(), Key(6), nullptr, nullptr, nullptr);  // items[2] leaves before the delete
  const chi removed = items[2];

  // Deletion writes into every item still linked, so the items have to be alive at this point.
  ch_delete(table.get());
  EXPECT_TRUE(AllBytesAre(table.bytes(), ChStorageBytes(kBuckets), 0x5A));
  for (int i = 0; i < 6; ++i) {
    if (i == 2) continue;
    EXPECT_TRUE(AllBytesAre(&items[i], sizeof(chi), 0x5A)) << "item " << i;
  }
  // An item that left earlier belongs to the caller again, and its bytes must survive the delete.
  EXPECT_EQ(std::memcmp(&removed, &items[2], sizeof(chi)), 0);
}

// Random operations checked against a model of the table-wide ring: insertion appends, rotation
// moves the head to the back, draining takes the head, and lookups and removals by key take the
// most recently inserted match wherever rotation has put it on the ring.
class ChModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(ChModelTest, MatchesInsertionOrderModel) {
  Table table(GetParam());
  std::vector<chi> pool(48);
  // Items that are not in the table. Insertion takes one from here and removal puts it back, so no
  // item is inserted while it is still linked.
  std::vector<chi*> spare;
  for (chi& item : pool) spare.push_back(&item);
  sampler_testing::RingModel ring_model;
  std::list<chi*>& model = ring_model.ring;  // ring order from the head
  std::map<const chi*, int>& inserted_at = ring_model.inserted_at;
  std::mt19937 random(GetParam());
  // A small pool of keys, so that duplicates are common, spread over the whole 32-bit range, with
  // the values whose hashes are edge cases.
  std::vector<uintptr_t> key_pool = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  while (key_pool.size() < 12) key_pool.push_back(random());

  for (int step = 0; step < 3000; ++step) {
    const void* key = Key(key_pool[random() % key_pool.size()]);
    switch (random() % 6) {
      case 0:
      case 1:
        if (!spare.empty()) {
          chi* item = spare.back();
          spare.pop_back();
          // The item doubles as its own data, so a result tells which of several equal keys was
          // found.
          ch_insert(table.get(), key, item, item);
          model.push_back(item);
          // The step number serves as the item's age; a reused item overwrites the entry from its
          // earlier stay.
          inserted_at[item] = step;
        }
        break;
      case 2: {
        chi* removed = nullptr;
        void* data = nullptr;
        // An iterator into the model, or end() when the key is absent. It is last used by the
        // erase, which invalidates it.
        const auto expected = ring_model.NewestWithKey(key);
        ASSERT_EQ(ch_remove(table.get(), key, nullptr, &data, &removed), expected == model.end());
        if (expected != model.end()) {
          ASSERT_EQ(removed, *expected);
          ASSERT_EQ(data, *expected);
          spare.push_back(removed);
          model.erase(expected);
        }
        break;
      }
      case 3: {
        chi* removed = nullptr;
        ASSERT_EQ(ch_remove_iterate(table.get(), nullptr, nullptr, &removed), model.empty());
        if (!model.empty()) {
          ASSERT_EQ(removed, model.front());
          spare.push_back(removed);
          model.pop_front();
        }
        break;
      }
      case 4: {
        void* data = nullptr;
        const auto expected = ring_model.NewestWithKey(key);
        ASSERT_EQ(ch_search(table.get(), key, &data), expected == model.end());
        if (expected != model.end()) {
          ASSERT_EQ(data, *expected);
        }
        break;
      }
      case 5: {
        const void* head_key = nullptr;
        ASSERT_EQ(ch_get_iterate(table.get(), &head_key, nullptr), model.empty());
        if (!model.empty()) {
          ASSERT_EQ(head_key, model.front()->key);
          // splice moves the front node to the back, just as the call moved the head on; with a
          // single item nothing changes.
          model.splice(model.end(), model, model.begin());
        }
        break;
      }
    }
    ASSERT_EQ(ch_count(table.get()), model.size());
    // A fatal failure inside the helper returns from the helper alone. Without this wrapper the
    // test would go on to walk a ring already known to be broken.
    ASSERT_NO_FATAL_FAILURE(ExpectConsistent(table.get()));
    std::vector<const void*> expected_keys;
    for (chi* item : model) expected_keys.push_back(item->key);
    ASSERT_EQ(RingKeys(table.get()), expected_keys) << "step " << step;
  }
}

// Three is not a power of two, so a slot computed by masking instead of by remainder would show
// up.
INSTANTIATE_TEST_SUITE_P(Buckets, ChModelTest, testing::Values(1u, 3u, 16u));

// Death tests: a misuse stops the process and the message names function, module, line and check.

class ChDeathTest : public testing::Test {
 protected:
  // In this style the death statement runs in a freshly started copy of the test program, so it
  // does not depend on threads in the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A table with three items of which the one met first by the operation has a broken magic.
void WithBrokenItem(const std::function<void(ch*)>& use) {
  Table table(1);
  chi items[3];
  for (uintptr_t i = 0; i < 3; ++i) ch_insert(table.get(), Key(i), nullptr, &items[i]);
  // Iteration starts at the ring head, the oldest item, while search and removal start at the
  // bucket head, the newest one. With a single bucket these are items[0] and items[2], so breaking
  // both stops either walk at its first item.
  items[0].magic = 0;
  items[2].magic = 0;
  use(table.get());
}

TEST_F(ChDeathTest, MisuseStopsWithCheckText) {
  struct Case {
    const char* function;
    const char* check;
    std::function<void()> misuse;
  };
  // Where several arguments are bad, the expected text also fixes the order of the checks: the
  // first case must report the table size although every pointer is null as well.
  const Case cases[] = {
      {"ch_new", "a_table_size > 0", [] { ch_new(nullptr, 0, nullptr, nullptr); }},
      {"ch_new", "a_hash != NULL",
       [] {
         // The storage is real and both functions are null, so the hash has to be checked before
         // the comparator.
         Table table(1);
         ch_new(table.get(), 1, nullptr, nullptr);
       }},
      {"ch_new", "a_key_comp != NULL",
       [] {
         Table table(1);
         ch_new(table.get(), 1, ch_direct_hash, nullptr);
       }},
      {"ch_new", "a_ch != NULL", [] { ch_new(nullptr, 1, ch_direct_hash, ch_direct_key_comp); }},
      {"ch_count", "a_ch != NULL", [] { ch_count(nullptr); }},
      {"ch_clear", "a_ch->magic == LIBPSAMP_CH_MAGIC",
       [] {
         // Deletion poisons the magic while the storage itself remains, so the next call reads a
         // wrong magic from memory that is still valid.
         Table table(2);
         ch_delete(table.get());
         ch_clear(table.get());
       }},
      {"ch_insert", "a_ch->magic == LIBPSAMP_CH_MAGIC",
       [] {
         Table table(2);
         chi item;
         ch_delete(table.get());
         ch_insert(table.get(), Key(1), nullptr, &item);
       }},
      {"ch_insert", "a_chi != NULL",
       [] {
         Table table(2);
         ch_insert(table.get(), Key(1), nullptr, nullptr);
       }},
      {"ch_delete", "a_ch != NULL", [] { ch_delete(nullptr); }},
      {"ch_delete", "chi->magic == LIBPSAMP_CHI_MAGIC", [] { WithBrokenItem([](ch* t) { ch_delete(t); }); }},
      {"ch_search", "chi->magic == LIBPSAMP_CHI_MAGIC",
       [] { WithBrokenItem([](ch* t) { ch_search(t, Key(0), nullptr); }); }},
      {"ch_remove", "chi->magic == LIBPSAMP_CHI_MAGIC",
       [] { WithBrokenItem([](ch* t) { ch_remove(t, Key(0), nullptr, nullptr, nullptr); }); }},
      {"ch_get_iterate", "chi->magic == LIBPSAMP_CHI_MAGIC",
       [] { WithBrokenItem([](ch* t) { ch_get_iterate(t, nullptr, nullptr); }); }},
      {"ch_remove_iterate", "chi->magic == LIBPSAMP_CHI_MAGIC",
       [] { WithBrokenItem([](ch* t) { ch_remove_iterate(t, nullptr, nullptr, nullptr); }); }},
      {"ch_string_hash", "a_key != NULL", [] { ch_string_hash(nullptr); }},
      {"ch_string_key_comp", "a_k1 != NULL", [] { ch_string_key_comp(nullptr, "x"); }},
      {"ch_string_key_comp", "a_k2 != NULL", [] { ch_string_key_comp("x", nullptr); }},
  };
  for (const Case& c : cases) {
    // The misuse runs in a child process whose error output is matched against the pattern, so the
    // loop carries on with the next case.
    EXPECT_DEATH(c.misuse(), testing_support::AssertionMessage(c.function, "ch", c.check))
        << c.function << ": " << c.check;
  }
}

}  // namespace
