#include "platform/plist/read_budget.h"

#include <cstdlib>
#include <pugixml.hpp>

namespace plist {
namespace {

thread_local ReadBudget* tActive = nullptr;

// pugixml's defaults are malloc and free; these keep that pairing, so the
// hook is sound whenever it is installed. Frees are not credited back: a
// parse frees almost nothing before its document goes, so the count of
// what it allocated is its peak.
void* CountedAllocate(size_t size) {
  if (tActive && !tActive->Charge(size)) return nullptr;
  return std::malloc(size);
}

void CountedDeallocate(void* p) { std::free(p); }

void InstallHook() {
  static const bool installed = [] {
    pugi::set_memory_management_functions(CountedAllocate, CountedDeallocate);
    return true;
  }();
  (void)installed;
}

}  // namespace

ReadBudget::ReadBudget(size_t limit) : limit_(limit), outer_(tActive) {
  InstallHook();
  tActive = this;
}

ReadBudget::~ReadBudget() { tActive = outer_; }

bool ReadBudget::Charge(size_t bytes) {
  if (bytes > limit_ - used_) return false;
  used_ += bytes;
  return true;
}

}  // namespace plist
