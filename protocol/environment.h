// Environment variables a parent sets for the agents it starts.
#ifndef PROTOCOL_ENVIRONMENT_H_
#define PROTOCOL_ENVIRONMENT_H_

namespace protocol {

/// The agent's share of the CPUs: how many threads each codec it opens may
/// start (a whole number from 1 to 1024; "0", unset or anything else: the
/// codec's own choice). The job dictionary does not carry it, so that a
/// job means the same whoever runs it.
inline constexpr char kThreadBudgetVariable[] = "EXPORT_AGENT_THREADS";

}  // namespace protocol

#endif  // PROTOCOL_ENVIRONMENT_H_
