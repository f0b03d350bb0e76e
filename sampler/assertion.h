// The assertion-failure routine of the sampler and its hash tables.
//
// A failed check here is a programming error of the caller (a null table, a record that was never
// initialised or was already retired, an impossible size). Carrying on would corrupt the caller's
// own records, so the process stops at once. The checks stay active in every build type: NDEBUG
// does not remove them.

#ifndef SAMPLER_ASSERTION_H_
#define SAMPLER_ASSERTION_H_

/// Prints "Assertion failed: (CHECK), function FUNCTION, file FILE, line LINE." on standard error
/// and aborts. `file` may be a full path such as __FILE__: only its base name without the extension
/// is printed, so the message names the module ("ch", "dch") whatever the build layout.
[[noreturn]] void SamplerAssertionFailed(const char* function, const char* file, int line, const char* check);

/// Checks `check` and stops the process through SamplerAssertionFailed when it is false. The text
/// printed is the check exactly as written at the call site (NULL stays NULL), so call sites spell
/// their checks the way the messages must read.
#define LIBPSAMP_ASSERT(check) LIBPSAMP_ASSERT_TEXT(__func__, check, #check)

/// As LIBPSAMP_ASSERT, for a check that a helper makes on behalf of the public operation whose name
/// it was given: the message names that operation.
#define LIBPSAMP_ASSERT_FOR(function, check) LIBPSAMP_ASSERT_TEXT(function, check, #check)

/// The source file the messages name. A module spread over several files defines it, before
/// including this header, as the module's one name ("libpsamp").
#ifndef LIBPSAMP_SOURCE_FILE
#define LIBPSAMP_SOURCE_FILE __FILE__
#endif

#define LIBPSAMP_ASSERT_TEXT(function, check, text) \
  ((check) ? static_cast<void>(0)                   \
           : SamplerAssertionFailed((function), LIBPSAMP_SOURCE_FILE, __LINE__, (text)))

#endif  // SAMPLER_ASSERTION_H_
