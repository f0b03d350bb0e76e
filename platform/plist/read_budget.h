// The memory a property-list read may take, counted while it runs.
//
// A document makes the reader allocate in two ways: pugixml's element tree,
// which pugixml obtains through its global allocation hook, and the values
// built from it. Both are charged to the budget of the read running on the
// calling thread; once the budget is spent, pugixml's next allocation fails
// (its parse reports "out of memory") and so does the next value charge.
// The hook stays installed for the life of the process: outside a read, or
// on another thread, allocations pass through to malloc uncounted.
#ifndef PLATFORM_PLIST_READ_BUDGET_H_
#define PLATFORM_PLIST_READ_BUDGET_H_

#include <cstddef>

namespace plist {

class ReadBudget {
 public:
  /// Makes this the budget of the calling thread's reads until destroyed,
  /// when the budget it replaced (if any) counts again.
  explicit ReadBudget(size_t limit);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  /// Counts bytes against the limit; false (nothing counted) when they do
  /// not fit.
  bool Charge(size_t bytes);
  size_t used() const { return used_; }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  size_t used_ = 0;
  ReadBudget* outer_;
};

}  // namespace plist

#endif  // PLATFORM_PLIST_READ_BUDGET_H_
