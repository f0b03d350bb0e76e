// A model of a table's rings for the random-operation tests: the items in
// ring order from the head, and when each was inserted.
#ifndef TESTS_SAMPLER_RING_MODEL_H_
#define TESTS_SAMPLER_RING_MODEL_H_

#include <list>
#include <map>

#include "sampler/ch.h"

namespace sampler_testing {

struct RingModel {
  std::list<chi*> ring;
  std::map<const chi*, int> inserted_at;

  /// The most recently inserted item with this key (what a search finds),
  /// or ring.end().
  std::list<chi*>::iterator NewestWithKey(const void* key) {
    auto newest = ring.end();
    for (auto it = ring.begin(); it != ring.end(); ++it) {
      if ((*it)->key == key && (newest == ring.end() || inserted_at[*it] > inserted_at[*newest])) newest = it;
    }
    return newest;
  }
};

}  // namespace sampler_testing

#endif  // TESTS_SAMPLER_RING_MODEL_H_
