/*
 * Builds the expected assertion line as a regular expression, with the text of the check escaped
 * so that its brackets and operators match literally: p[0] becomes p\[0\].
 */
#include "tests/support/assertion_message.h"

#include <cstring>

namespace testing_support {

std::string RegexEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

std::string AssertionMessage(const std::string& function, const std::string& module,
                             const std::string& check) {
  return "Assertion failed: \\(" + RegexEscaped(check) + "\\), function " + function + ", file " + module +
         ", line [0-9]+\\.";
}

}  // namespace testing_support
