// dch with direct keys, sized like the sampler's memory-object table (4096 / 3072 / 0): the cost
// of an insertion from 10 thousand to 10 million items, against the same insertions into a table
// created large enough never to grow, and lookups of present keys in a table of a million items.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sampler/dch.h"

namespace {

constexpr uint32_t kBaseTable = 4096;
constexpr uint32_t kBaseGrow = 3072;
constexpr uint32_t kBaseShrink = 0;

// The callers' item records, in one block advised for huge pages, as a caller that keeps a
// million records in one array would hold them.
struct Items {
  explicit Items(size_t count) {
    const size_t bytes = count * sizeof(chi);
    if (posix_memalign(reinterpret_cast<void**>(&items_), size_t(2) << 20, bytes) != 0) std::abort();
    madvise(items_, bytes, MADV_HUGEPAGE);
    std::memset(static_cast<void*>(items_), 0, bytes);
  }
  ~Items() { std::free(items_); }
  chi& operator[](size_t i) { return items_[i]; }

 private:
  chi* items_ = nullptr;
};

std::vector<const void*> RandomKeys(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<const void*> keys(count);
  for (const void*& key : keys) key = reinterpret_cast<const void*>(static_cast<uintptr_t>(random()));
  return keys;
}

// Inserts N random keys into a new table per iteration; the table's creation and deletion are not
// timed. insert_time is the time per insertion, growth included. With base_table != 0 the table is
// created with that many buckets and a threshold it never reaches, so that nothing is moved.
void InsertAll(benchmark::State& state, uint32_t base_table, uint32_t base_grow) {
  const size_t count = static_cast<size_t>(state.range(0));
  const std::vector<const void*> keys = RandomKeys(count, 1);
  Items items(count);
  for (auto _ : state) {
    state.PauseTiming();
    dch* table = dch_new(nullptr, base_table, base_grow, kBaseShrink, ch_direct_hash, ch_direct_key_comp);
    state.ResumeTiming();
    for (size_t i = 0; i < count; ++i) dch_insert(table, keys[i], &items[i], &items[i]);
    benchmark::DoNotOptimize(table);
    state.PauseTiming();
    dch_delete(table);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["insert_time"] =
      benchmark::Counter(static_cast<double>(count),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DchInsert(benchmark::State& state) { InsertAll(state, kBaseTable, kBaseGrow); }
BENCHMARK(BM_DchInsert)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

// The same insertions into a table already at the bucket count that growth reaches for N items.
void BM_DchInsertPresized(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  uint32_t factor = 1;
  while (count > static_cast<uint64_t>(factor) * kBaseGrow) factor *= 2;
  InsertAll(state, factor * kBaseTable, UINT32_MAX);
}
BENCHMARK(BM_DchInsertPresized)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Looks up every key of a table of N random keys once per iteration. Shuffled, every lookup
// misses the caches on both its bucket and its item; in insertion order, the items are met in the
// order they lie in memory, as when the sampler's region walk repeats the order of the previous one.
void LookupAll(benchmark::State& state, bool shuffled) {
  const size_t count = static_cast<size_t>(state.range(0));
  const std::vector<const void*> keys = RandomKeys(count, 2);
  Items items(count);
  dch* table = dch_new(nullptr, kBaseTable, kBaseGrow, kBaseShrink, ch_direct_hash, ch_direct_key_comp);
  for (size_t i = 0; i < count; ++i) dch_insert(table, keys[i], &items[i], &items[i]);
  std::vector<const void*> probes = keys;
  if (shuffled) std::shuffle(probes.begin(), probes.end(), std::mt19937(3));

  size_t missing = 0;
  for (auto _ : state) {
    for (const void* key : probes) {
      void* data = nullptr;
      missing += dch_search(table, key, &data);
      benchmark::DoNotOptimize(data);
    }
  }
  dch_delete(table);
  if (missing != 0) state.SkipWithError("a present key was not found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_DchLookup(benchmark::State& state) { LookupAll(state, true); }
BENCHMARK(BM_DchLookup)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DchLookupInInsertionOrder(benchmark::State& state) { LookupAll(state, false); }
BENCHMARK(BM_DchLookupInInsertionOrder)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
