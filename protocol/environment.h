// Environment variables a parent sets for the agents it starts.
#ifndef PROTOCOL_ENVIRONMENT_H_
#define PROTOCOL_ENVIRONMENT_H_

namespace protocol {

/// The agent's share of the CPUs: how many threads each codec it opens may
/// start (a whole number from 1 to 1024; "0", unset or anything else: the
/// codec's own choice). The job dictionary does not carry it, so that a
/// job means the same whoever runs it.
inline constexpr char kThreadBudgetVariable[] = "EXPORT_AGENT_THREADS";
/// The thread count of each decoder instead, in the same words ("0" or
/// unset: that of every codec): a parent that runs an export in parts gives
/// their decoders fewer threads than their encoders.
inline constexpr char kDecoderThreadsVariable[] = "EXPORT_AGENT_DECODER_THREADS";

/// The budget the variable's text (null when unset) gives: 1 to 1024, or 0
/// for the codec's own choice.
inline int ThreadBudgetFromText(const char* value) {
  if (!value || !*value) return 0;
  int threads = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    threads = threads * 10 + (*p - '0');
    if (threads > 1024) return 0;
  }
  return threads;
}

}  // namespace protocol

#endif  // PROTOCOL_ENVIRONMENT_H_
