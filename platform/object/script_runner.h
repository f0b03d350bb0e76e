// The script runner: compiles and runs script source in the platform's
// scripting language, Lua 5.4, embedded.
//
// Each run gets a fresh interpreter with the standard libraries (a publish
// script copies files, starts players, writes logs: that is its job), closed
// when the run ends. os.exit ends the script, not the process that runs it:
// os.exit(), os.exit(0) and os.exit(true) as if it had run to its end, any
// other status as a failure that names it. Source is compiled as text only: a precompiled chunk is
// refused, since its bytes are not checked by the engine and can break it.
#ifndef PLATFORM_OBJECT_SCRIPT_RUNNER_H_
#define PLATFORM_OBJECT_SCRIPT_RUNNER_H_

#include <optional>
#include <string>
#include <string_view>

namespace object {

/// Compiles and runs source. Nothing when it ran to its end; otherwise the
/// engine's error text (a compile error with the chunk name and line, a
/// runtime error's message, "no script source" when source is null, "the
/// script ended with os.exit(N)"). chunk_name is how error texts name the
/// script. *exit_status, when given, is set to the status the script passed
/// to os.exit (0 when it did not call it).
std::optional<std::string> RunScript(const std::string* source, const std::string& chunk_name,
                                     int* exit_status = nullptr);

/// text written so that, placed between the quotes of a quoted string
/// literal ("..." or '...'), the literal's value is exactly text: backslash,
/// both quotes, line feed, carriage return, tab and every other control
/// character become escapes; all other bytes are kept as they are.
std::string EscapeForQuotedString(std::string_view text);

}  // namespace object

#endif  // PLATFORM_OBJECT_SCRIPT_RUNNER_H_
