// An in-process parent link for tests: a connected socket pair whose one end
// becomes the agent's gSocket (with every link flag reset) and whose other
// end the test speaks through as the parent.
#ifndef TESTS_SUPPORT_LINK_PAIR_H_
#define TESTS_SUPPORT_LINK_PAIR_H_

#include <string>
#include <vector>

#include "platform/plist/value.h"

namespace testing_support {

class LinkPair {
 public:
  LinkPair();
  ~LinkPair();

  /// Queues one frame for the agent to read.
  void Send(const plist::Dictionary& message);
  void SendRaw(const std::string& bytes);
  /// A frame {"Cancel": value}.
  void SendCancel(int value = 1);
  /// Every frame the agent has sent so far (does not block).
  std::vector<plist::DictionaryPtr> Drain();
  /// The raw bytes the agent has sent so far.
  std::string DrainRaw();
  /// Closes the parent's end.
  void CloseParent();

  int parent_fd() const { return parent_; }

 private:
  int parent_ = -1;
};

/// A dictionary from (key, value) pairs, for building jobs and replies.
plist::DictionaryPtr MakeDict(std::vector<std::pair<std::string, plist::ValuePtr>> entries);

/// "key=value" for each entry of a message, joined by ", " in key order;
/// numbers print as integers or "r:" + value for reals; for comparisons.
std::string Describe(const plist::Dictionary& message);
std::string Describe(const std::vector<plist::DictionaryPtr>& messages);

/// A length-prefixed frame around body.
std::string Frame(const std::string& body);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LINK_PAIR_H_
