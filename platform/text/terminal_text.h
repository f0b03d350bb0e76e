// Text that came from outside (file names, process names, a script's or
// Slurm's words) as people see it: on a terminal or in a log that will be
// shown on one. Nothing in it can move the cursor, set a title, clear the
// screen or end the line: one record stays one line.
//
// The form, in the manner of `ls -b`: a byte below 0x20, DEL (0x7F), each
// byte of a C1 control (U+0080..U+009F, which terminals also obey) and each
// byte that is not part of well formed UTF-8 is written as \xHH (two lower
// case hex digits); a backslash as \\, so that an escape can always be told
// from the same characters in a name. Everything else, any printable UTF-8
// included, stays as it is. The form does not depend on the locale or on
// whether the output is a terminal.
#ifndef PLATFORM_TEXT_TERMINAL_TEXT_H_
#define PLATFORM_TEXT_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace text {

/// kDoubled for text that stands alone; kAsIs where the text is escaped
/// again for its medium (a manual page's roff turns every backslash into
/// one that shows).
enum class Backslash { kDoubled, kAsIs };

/// Appends the terminal form of text to *out.
void AppendForTerminal(std::string_view text, std::string* out, Backslash backslash = Backslash::kDoubled);

/// The terminal form of text.
std::string ForTerminal(std::string_view text, Backslash backslash = Backslash::kDoubled);

}  // namespace text

#endif  // PLATFORM_TEXT_TERMINAL_TEXT_H_
