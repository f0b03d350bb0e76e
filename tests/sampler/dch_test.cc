/*
 * Exercises the resizing hash table of dch.h, which keeps a ch underneath and replaces it with a
 * larger or smaller one as the item count changes. The main fixture installs a fake allocator, so
 * that tests can refuse memory at chosen moments, find leaks and inspect retired tables. The
 * bucket count is the base size times grow_factor, and most tests follow that factor across the
 * grow and shrink limits. A random run compares the table with a ring model through many resizes,
 * and death tests check the abort texts. A test that deletes its table itself has to reset table_,
 * because TearDown deletes whatever is left there.
 */
#include "sampler/dch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

void* Key(uintptr_t value) { return reinterpret_cast<void*>(value); }

bool AllBytesAre(const void* block, size_t size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// Installed for its lifetime as the allocator of every dch. It fails on demand, and it keeps
// released blocks readable until it goes away so that tests can look at what was retired.
class FakeAllocator {
 public:
  // Release receives just an address, so the size is carried over from the allocation to let tests
  // check the full extent of a retired block.
  struct Block {
    void* address;
    size_t bytes;
  };

  // The hooks are static functions without an object and reach this instance through active_,
  // which is therefore set before they are installed. One instance may live at a time, since a
  // second would take over active_ and clear it on destruction.
  FakeAllocator() {
    active_ = this;
    previous_ = DchSetAllocator({Allocate, Release});
  }
  // The previous hooks go back first, so that no request can reach this instance while it is torn
  // down. Blocks still live are freed as well, so a failed test does not leak them.
  ~FakeAllocator() {
    DchSetAllocator(previous_);
    active_ = nullptr;
    for (const Block& block : released_) std::free(block.address);
    for (const auto& [address, bytes] : live_) std::free(address);
  }

  // Turning failure off also lifts a limit left behind by FailAfter.
  void set_failing(bool failing) { successes_left_ = failing ? 0 : -1; }
  // Grants the next `successes` requests and fails every one after them.
  void FailAfter(int successes) { successes_left_ = successes; }
  size_t live_blocks() const { return live_.size(); }
  const std::vector<Block>& released() const { return released_; }
  int failed_requests() const { return failed_requests_; }

 private:
  static void* Allocate(size_t bytes) {
    // Zero is the refusing state, and a positive budget counts down to it; the negative value
    // passes both tests untouched.
    if (active_->successes_left_ == 0) {
      active_->failed_requests_++;
      return nullptr;
    }
    if (active_->successes_left_ > 0) active_->successes_left_--;
    void* block = std::malloc(bytes);
    // Released memory is held back until destruction, so malloc cannot hand out a retired address
    // again and each address stands for one block.
    active_->live_[block] = bytes;
    return block;
  }
  static void Release(void* block) {
    auto it = active_->live_.find(block);
    // On failure this returns before the end iterator is used. A second release of the same block
    // is caught too, as the first one took it out of live_.
    ASSERT_NE(it, active_->live_.end()) << "release of a block that is not live";
    active_->released_.push_back({block, it->second});
    active_->live_.erase(it);
  }

  static inline FakeAllocator* active_ = nullptr;
  DchAllocator previous_;
  int successes_left_ = -1;  // -1: no limit
  int failed_requests_ = 0;
  std::map<void*, size_t> live_;
  std::vector<Block> released_;
};

// A dch over direct keys with a pool of items; item i holds key 1000 + i and data &items[i].
class DchTest : public testing::Test {
 protected:
  // The pool is sized before anything is inserted because the table links items by address; a
  // reallocation with items linked would leave it pointing at freed memory. The null first
  // argument makes dch_new allocate the record itself.
  void Create(uint32_t base_table, uint32_t base_grow, uint32_t base_shrink, size_t pool = 200) {
    items_.resize(pool);
    table_ = dch_new(nullptr, base_table, base_grow, base_shrink, ch_direct_hash, ch_direct_key_comp);
    ASSERT_NE(table_, nullptr);
  }
  // Deleting here rather than in a destructor matters because deletion writes into the linked
  // items, which are still alive now. The leak check can then expect both the record and its table
  // to be gone.
  void TearDown() override {
    if (table_ != nullptr) dch_delete(table_);
    EXPECT_EQ(allocator_.live_blocks(), 0u);
  }

  // Keys start at 1000, so a small key such as 1 is certain to be absent.
  static const void* KeyOf(size_t i) { return Key(1000 + i); }
  // The data pointer is the item's own address, which lets ExpectFound verify that a key leads to
  // its own record.
  void Insert(size_t i) { EXPECT_FALSE(dch_insert(table_, KeyOf(i), &items_[i], &items_[i])); }
  void InsertRange(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) Insert(i);
  }
  void ExpectFound(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      void* data = nullptr;
      ASSERT_FALSE(dch_search(table_, KeyOf(i), &data)) << "item " << i;
      ASSERT_EQ(data, &items_[i]);
    }
  }
  // The ring from the current head, read with count rotating calls (which leave the head in place).
  std::vector<const void*> Ring() {
    std::vector<const void*> keys;
    for (uint32_t n = dch_count(table_); n > 0; --n) {
      const void* key = nullptr;
      EXPECT_FALSE(dch_get_iterate(table_, &key, nullptr));
      keys.push_back(key);
    }
    return keys;
  }
  // Reads through table_->ch each time, because a resize replaces the table underneath.
  uint32_t buckets() const { return table_->ch->table_size; }
  uint32_t factor() const { return table_->grow_factor; }

  // Declared first, so it is constructed before the other members and destroyed after them.
  FakeAllocator allocator_;
  std::vector<chi> items_;
  dch* table_ = nullptr;
};

TEST_F(DchTest, GrowsBeforeTheInsertionThatPassesTheThreshold) {
  // The limit is 24 times the factor and is tested before the item goes in: the 25th insertion
  // finds 24 items and doubles to 64 buckets, the 49th finds 48, and the 97th finds 96.
  Create(32, 24, 0);
  struct Step {
    size_t count;
    uint32_t buckets;
    uint32_t factor;
  };
  const Step steps[] = {{24, 32, 1}, {25, 64, 2}, {48, 64, 2}, {49, 128, 4}, {96, 128, 4}, {97, 256, 8}};
  size_t inserted = 0;
  for (const Step& step : steps) {
    InsertRange(inserted, step.count);
    inserted = step.count;
    EXPECT_EQ(dch_count(table_), step.count);
    EXPECT_EQ(buckets(), step.buckets) << "after " << step.count;
    EXPECT_EQ(factor(), step.factor) << "after " << step.count;
    ExpectFound(0, step.count);
  }
  // Every growth retired its old table by poisoning it.
  ASSERT_EQ(allocator_.released().size(), 3u);
  for (const FakeAllocator::Block& block : allocator_.released()) {
    EXPECT_TRUE(AllBytesAre(block.address, block.bytes, 0x5A));
  }
}

TEST_F(DchTest, LargeBaseGrowsAtItsThreshold) {
  // The pool holds 3073 items, exactly one past the limit; the default of 200 would never reach
  // it.
  Create(4096, 3072, 0, 3073);
  InsertRange(0, 3072);
  EXPECT_EQ(buckets(), 4096u);
  Insert(3072);
  EXPECT_EQ(buckets(), 8192u);
  EXPECT_EQ(factor(), 2u);
  ExpectFound(0, 3073);
}

TEST_F(DchTest, GrowthMovesItemsInRingOrderWithoutCopying) {
  Create(4, 3, 0);
  InsertRange(0, 3);
  // Move the head into the middle of the ring: the moved ring must start there too.
  dch_get_iterate(table_, nullptr, nullptr);
  // One rotation turns 0, 1, 2 into 1, 2, 0.
  const std::vector<const void*> before = Ring();
  EXPECT_EQ(before, (std::vector<const void*>{KeyOf(1), KeyOf(2), KeyOf(0)}));

  // Three items meet the limit of 3, so the table doubles first and the new item then joins at the
  // back of the moved ring.
  Insert(3);  // grows
  ASSERT_EQ(factor(), 2u);
  std::vector<const void*> expected = before;
  expected.push_back(KeyOf(3));
  EXPECT_EQ(Ring(), expected);

  // The same records come back out, still linked and in order.
  for (size_t i : {1, 2, 0, 3}) {
    chi* item = nullptr;
    // Equal addresses show that growth relinked the caller's own records. The shrink base of 0
    // keeps resizes out of this drain.
    ASSERT_FALSE(dch_remove_iterate(table_, nullptr, nullptr, &item));
    EXPECT_EQ(item, &items_[i]);
  }
}

TEST_F(DchTest, ShrinksToSmallestFactorAboveTheRemainingCount) {
  for (bool by_iterate : {false, true}) {
    SCOPED_TRACE(by_iterate ? "dch_remove_iterate" : "dch_remove");
    Create(8, 4, 2);
    // The 5th and 9th insertions double the table; at factor 4 the limit is 16, which 13 items do
    // not reach.
    InsertRange(0, 13);
    ASSERT_EQ(factor(), 4u);
    // Count before each removal -> factor after it.
    const std::map<uint32_t, uint32_t> expected = {{13, 4}, {12, 4}, {11, 4}, {10, 4}, {9, 4}, {8, 2}, {7, 2},
                                                   {6, 2},  {5, 2},  {4, 1},  {3, 1},  {2, 1}, {1, 1}};
    for (size_t next = 0; next < 13; ++next) {
      // The shrink check looks at the count that the removal would leave. With 9 items, 8 would
      // remain, which is not below 2 * 4, so the factor stays. With 8 items, 7 would remain, and
      // the smallest factor whose grow limit exceeds 7 is 2, as 4 * 2 = 8. With 4 items, 3 would
      // remain and factor 1 is enough.
      const uint32_t before = dch_count(table_);
      chi* item = nullptr;
      if (by_iterate) {
        ASSERT_FALSE(dch_remove_iterate(table_, nullptr, nullptr, &item));
      } else {
        ASSERT_FALSE(dch_remove(table_, KeyOf(next), nullptr, nullptr, &item));
      }
      EXPECT_EQ(item, &items_[next]);
      EXPECT_EQ(factor(), expected.at(before)) << "count before " << before;
      EXPECT_EQ(buckets(), 8 * factor());
      // Looking up the rest after each removal shows that a shrink carried every remaining item
      // over.
      ExpectFound(next + 1, 13);
    }
    // The second round reuses the item pool and table_, so the first table has to let go of both.
    dch_delete(table_);
    table_ = nullptr;
  }
}

TEST_F(DchTest, ShrinkCheckRunsBeforeRemovalOfAbsentKey) {
  Create(8, 4, 2);
  InsertRange(0, 13);
  // These removals see 13 down to 9 items, and none of those counts triggers a shrink.
  for (size_t i = 0; i < 5; ++i) dch_remove(table_, KeyOf(i), nullptr, nullptr, nullptr);
  ASSERT_EQ(dch_count(table_), 8u);
  ASSERT_EQ(factor(), 4u);

  // The check assumes that 7 items will remain, below 2 * 4, and shrinks before the key is looked
  // up. The miss then leaves all 8 items at factor 2.
  EXPECT_TRUE(dch_remove(table_, Key(1), nullptr, nullptr, nullptr));
  EXPECT_EQ(factor(), 2u);
  EXPECT_EQ(dch_count(table_), 8u);
  ExpectFound(5, 13);
}

TEST_F(DchTest, ZeroShrinkBaseNeverShrinks) {
  Create(32, 24, 0);
  InsertRange(0, 97);
  ASSERT_EQ(factor(), 8u);
  // The shrink limit is 0 * 8 = 0, and no unsigned count is below zero.
  for (size_t i = 0; i < 97; ++i) ASSERT_FALSE(dch_remove(table_, KeyOf(i), nullptr, nullptr, nullptr));
  EXPECT_EQ(dch_count(table_), 0u);
  EXPECT_EQ(factor(), 8u);
  EXPECT_TRUE(dch_remove_iterate(table_, nullptr, nullptr, nullptr));
}

TEST_F(DchTest, ClearKeepsTheSizeAndEmptyTableNeverShrinks) {
  Create(8, 4, 2);
  InsertRange(0, 13);
  dch_clear(table_);
  EXPECT_EQ(dch_count(table_), 0u);
  // With factor 4 kept, a refill of up to 16 items needs no growth.
  EXPECT_EQ(factor(), 4u);
  EXPECT_TRUE(dch_search(table_, KeyOf(0), nullptr));
  // With no items the shrink test wraps around and stays quiet.
  EXPECT_TRUE(dch_remove(table_, KeyOf(0), nullptr, nullptr, nullptr));
  EXPECT_TRUE(dch_remove_iterate(table_, nullptr, nullptr, nullptr));
  EXPECT_EQ(factor(), 4u);
  // Cleared items can go in again.
  InsertRange(0, 3);
  ExpectFound(0, 3);
}

TEST_F(DchTest, NewFailsCleanlyWithoutMemory) {
  allocator_.set_failing(true);
  // The request for the record is refused, so the table is not asked for at all.
  EXPECT_EQ(dch_new(nullptr, 8, 4, 2, ch_direct_hash, ch_direct_key_comp), nullptr);
  dch storage;
  // With the record supplied, the one request is for the table, which makes two failures in total.
  EXPECT_EQ(dch_new(&storage, 8, 4, 2, ch_direct_hash, ch_direct_key_comp), nullptr);
  EXPECT_EQ(allocator_.failed_requests(), 2);
  EXPECT_EQ(allocator_.live_blocks(), 0u);
}

TEST_F(DchTest, NewReleasesItsRecordWhenTheTableFails) {
  allocator_.FailAfter(1);  // the record is granted, its table is not
  EXPECT_EQ(dch_new(nullptr, 8, 4, 2, ch_direct_hash, ch_direct_key_comp), nullptr);
  EXPECT_EQ(allocator_.failed_requests(), 1);
  EXPECT_EQ(allocator_.live_blocks(), 0u);
  // The released block is the record, given back once its table could not be had.
  EXPECT_EQ(allocator_.released().size(), 1u);
}

TEST_F(DchTest, GrowthIsSkippedWithoutMemory) {
  Create(32, 24, 0);
  allocator_.set_failing(true);
  // Each insertion from the 25th to the 100th finds the limit of 24 reached and asks for memory
  // once, hence 76 refusals. The item still goes in, into the old 32 buckets.
  InsertRange(0, 100);
  EXPECT_EQ(buckets(), 32u);
  EXPECT_EQ(factor(), 1u);
  EXPECT_EQ(allocator_.failed_requests(), 100 - 24);
  ExpectFound(0, 100);
  std::vector<const void*> order;
  for (size_t i = 0; i < 100; ++i) order.push_back(KeyOf(i));
  EXPECT_EQ(Ring(), order);

  allocator_.set_failing(false);
  // The count of 100 is well past the limit of 48 for factor 2, yet this insertion doubles the
  // table just once.
  Insert(100);
  EXPECT_EQ(factor(), 2u);
  ExpectFound(0, 101);
}

TEST_F(DchTest, ShrinkIsSkippedWithoutMemory) {
  Create(8, 4, 2);
  InsertRange(0, 13);
  allocator_.set_failing(true);
  // From the sixth removal on, which finds 8 items, a smaller table is wanted but refused, and the
  // removal goes ahead in the old one.
  for (size_t i = 0; i < 10; ++i) ASSERT_FALSE(dch_remove(table_, KeyOf(i), nullptr, nullptr, nullptr));
  EXPECT_EQ(factor(), 4u);
  EXPECT_EQ(buckets(), 32u);
  ExpectFound(10, 13);
  EXPECT_TRUE(dch_search(table_, KeyOf(0), nullptr));

  allocator_.set_failing(false);
  // Three items are present and 2 will remain. The smallest factor with 4 * factor above 2 is 1,
  // so the overdue shrink goes from 4 to 1 in one step.
  ASSERT_FALSE(dch_remove_iterate(table_, nullptr, nullptr, nullptr));
  EXPECT_EQ(factor(), 1u);
  ExpectFound(11, 13);
}

TEST_F(DchTest, DeleteOfGivenStoragePoisonsRecordTableAndItems) {
  dch storage;
  // Create is not used, since the record lives in this test's own variable, so the pool is sized
  // here.
  items_.resize(40);
  ASSERT_EQ(dch_new(&storage, 4, 3, 1, ch_direct_hash, ch_direct_key_comp), &storage);
  EXPECT_FALSE(storage.allocated);
  // Lent to the fixture so that InsertRange works, and reset after the delete to keep TearDown
  // away from the dead record.
  table_ = &storage;
  InsertRange(0, 40);
  // Forty items pass the limits 3, 6, 12 and 24, so four growths have each released a table by
  // now.
  const size_t retired_by_growth = allocator_.released().size();

  dch_delete(&storage);
  table_ = nullptr;
  EXPECT_TRUE(AllBytesAre(&storage, sizeof(storage), 0x5A));
  // One more block comes back, the last table. The record belongs to the caller and is poisoned
  // without being released.
  ASSERT_EQ(allocator_.released().size(), retired_by_growth + 1);
  const FakeAllocator::Block& last_table = allocator_.released().back();
  EXPECT_TRUE(AllBytesAre(last_table.address, last_table.bytes, 0x5A));
  for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(AllBytesAre(&items_[i], sizeof(chi), 0x5A)) << "item " << i;
}

TEST_F(DchTest, DeleteReleasesAnAllocatedRecord) {
  Create(4, 3, 1);
  EXPECT_TRUE(table_->allocated);
  // The 4th insertion grows the table, so the delete below follows a resize.
  InsertRange(0, 5);
  dch_delete(table_);
  table_ = nullptr;
  EXPECT_EQ(allocator_.live_blocks(), 0u);
}

// Random operations with small bases, so that the table grows and shrinks all the time, checked
// against a model of the ring as in the ch tests. A resize re-links the items in ring order from the
// head, each onto the head of its new bucket, so from then on a lookup among equal keys finds the
// one latest on the ring, which after rotations need not be the one inserted last.
TEST_F(DchTest, MatchesModelWhileResizing) {
  // Growth comes with the 5th, 9th, 17th and 33rd item, so 64 items can take the factor up to 16.
  Create(2, 4, 2, 64);
  std::vector<chi*> spare;
  for (chi& item : items_) spare.push_back(&item);
  sampler_testing::RingModel ring_model;
  std::list<chi*>& model = ring_model.ring;  // ring order from the head
  std::map<const chi*, int>& inserted_at = ring_model.inserted_at;
  std::mt19937 random(11);
  uint32_t largest_factor = 1;

  for (int step = 0; step < 4000; ++step) {
    // Taken before the operation so that a resize inside it can be noticed afterwards.
    const uint32_t factor_before = factor();
    const void* key = Key(random() % 24);
    // Phases of mostly inserting and mostly removing make the count swing through several factors.
    const bool filling = (step / 400) % 2 == 0;
    const unsigned op = random() % 8;
    // While filling, five of the eight operation numbers insert and one removes; while draining it
    // is the other way round.
    if (op < (filling ? 5u : 1u)) {
      if (!spare.empty()) {
        chi* item = spare.back();
        spare.pop_back();
        dch_insert(table_, key, item, item);
        model.push_back(item);
        inserted_at[item] = step;
      }
    } else if (op < 6) {
      chi* removed = nullptr;
      // Even numbers remove by key and odd ones drain the head. A filling phase gets here with 5
      // alone, so it removes from the head.
      const bool by_key = op % 2 == 0;
      const auto expected = by_key ? ring_model.NewestWithKey(key) : model.begin();
      const bool absent = by_key ? dch_remove(table_, key, nullptr, nullptr, &removed)
                                 : dch_remove_iterate(table_, nullptr, nullptr, &removed);
      ASSERT_EQ(absent, expected == model.end());
      if (!absent) {
        ASSERT_EQ(removed, *expected);
        spare.push_back(removed);
        model.erase(expected);
      }
    } else if (op == 6) {
      void* data = nullptr;
      const auto expected = ring_model.NewestWithKey(key);
      ASSERT_EQ(dch_search(table_, key, &data), expected == model.end());
      if (expected != model.end()) {
        ASSERT_EQ(data, *expected);
      }
    } else {
      const void* head_key = nullptr;
      ASSERT_EQ(dch_get_iterate(table_, &head_key, nullptr), model.empty());
      if (!model.empty()) {
        ASSERT_EQ(head_key, model.front()->key);
        model.splice(model.end(), model, model.begin());
      }
    }
    ASSERT_EQ(dch_count(table_), model.size());
    ASSERT_EQ(buckets(), 2 * factor());
    // Mirrors the relinking by making ring position the new age. With at most one insertion per
    // step, positions stay below all later step numbers, so an item inserted afterwards still
    // counts as the newest.
    if (factor() != factor_before) {
      int position = 0;
      for (chi* item : model) inserted_at[item] = position++;
    }
    largest_factor = std::max(largest_factor, factor());
    std::vector<const void*> expected_keys;
    for (chi* item : model) expected_keys.push_back(item->key);
    ASSERT_EQ(Ring(), expected_keys) << "step " << step;
  }
  // Guards against a run that stays with small tables and tests little: factor 8 takes an
  // insertion with 16 items already present.
  EXPECT_GE(largest_factor, 8u);
}

// Death tests: a misuse stops the process and the message names function, module, line and check.

using testing_support::AssertionMessage;

// Not derived from DchTest, so the fake allocator is not installed and each case builds what it
// needs.
class DchDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DchDeathTest, MisuseStopsWithCheckText) {
  struct Case {
    const char* function;
    const char* check;
    std::function<void()> misuse;
  };
  // Several cases break more than one rule, so the expected texts also fix the order: base table,
  // then grow base, and the hash before the comparator.
  const Case cases[] = {
      {"dch_new", "a_base_table > 0", [] { dch_new(nullptr, 0, 0, 0, nullptr, nullptr); }},
      {"dch_new", "a_base_grow > 0", [] { dch_new(nullptr, 8, 0, 0, nullptr, nullptr); }},
      {"dch_new", "a_base_grow > a_base_shrink",
       [] { dch_new(nullptr, 8, 4, 4, ch_direct_hash, ch_direct_key_comp); }},
      {"dch_new", "a_hash != NULL", [] { dch_new(nullptr, 8, 4, 2, nullptr, nullptr); }},
      {"dch_new", "a_key_comp != NULL", [] { dch_new(nullptr, 8, 4, 2, ch_direct_hash, nullptr); }},
      {"dch_count", "a_dch != NULL", [] { dch_count(nullptr); }},
      {"dch_delete", "a_dch != NULL", [] { dch_delete(nullptr); }},
      {"dch_insert", "a_dch->magic == LIBPSAMP_DCH_MAGIC",
       [] {
         // The record is a local variable, so its poisoned magic can still be read, and rejected,
         // after the delete.
         dch storage;
         dch_new(&storage, 8, 4, 2, ch_direct_hash, ch_direct_key_comp);
         dch_delete(&storage);
         chi item;
         dch_insert(&storage, Key(1), nullptr, &item);
       }},
      {"dch_search", "a_dch->magic == LIBPSAMP_DCH_MAGIC",
       [] {
         // A zeroed record that never went through dch_new does not carry the magic.
         dch storage = {};
         dch_search(&storage, Key(1), nullptr);
       }},
      // A shrink base above half the grow base: the shrink lands on the current factor.
      {"dch_remove", "new_factor < a_dch->grow_factor",
       [] {
         dch* table = dch_new(nullptr, 4, 4, 3, ch_direct_hash, ch_direct_key_comp);
         std::vector<chi> items(5);
         for (uintptr_t i = 0; i < 5; ++i) dch_insert(table, Key(i), nullptr, &items[i]);
         // The 5th insertion has doubled the table to factor 2. Removing one would leave 4 items,
         // below 3 * 2, but 4 * 1 is not above 4, so the smallest fitting factor is again 2 and
         // the check fails.
         dch_remove(table, Key(0), nullptr, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.misuse(), AssertionMessage(c.function, "dch", c.check)) << c.function << ": " << c.check;
  }
  // A chi check on behalf of dch comes from the table underneath.
  EXPECT_DEATH(
      {
        dch* table = dch_new(nullptr, 8, 4, 2, ch_direct_hash, ch_direct_key_comp);
        dch_insert(table, Key(1), nullptr, nullptr);
      },
      AssertionMessage("ch_insert", "ch", "a_chi != NULL"));
}

}  // namespace
