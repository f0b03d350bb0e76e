// What a death test expects of the sampler's assertion-failure routine
// (sampler/assertion.h), as the regular expression EXPECT_DEATH takes.
#ifndef TESTS_SUPPORT_ASSERTION_MESSAGE_H_
#define TESTS_SUPPORT_ASSERTION_MESSAGE_H_

#include <string>

namespace testing_support {

/// text with every character a regular expression gives a meaning to
/// escaped, so that it matches itself.
std::string RegexEscaped(const std::string& text);

/// Matches "Assertion failed: (CHECK), function FUNCTION, file MODULE, line
/// N." for any line number.
std::string AssertionMessage(const std::string& function, const std::string& module,
                             const std::string& check);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_ASSERTION_MESSAGE_H_
