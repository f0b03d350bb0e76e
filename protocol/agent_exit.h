// How an agent ends when its link cannot be used: the exit codes it passes
// to exit(), and the exit statuses a parent sees for them (their low 8
// bits). Any other status is the job's own end (0) or a signal.
#ifndef PROTOCOL_AGENT_EXIT_H_
#define PROTOCOL_AGENT_EXIT_H_

namespace protocol {

inline constexpr int kExitWrongCommandLine = -1;  // not exactly one argument, the port
inline constexpr int kExitNoConnection = -2;      // the parent's port did not answer
inline constexpr int kExitLinkLost = -3;          // a read from the link failed
inline constexpr int kExitEncodeFailed = -4;      // a message could not be written as a frame
inline constexpr int kExitSendFailed = -5;        // a frame could not be sent

/// The status a parent's wait reports for one of the codes above.
constexpr int ExitStatusSeen(int exit_code) { return exit_code & 0xff; }

}  // namespace protocol

#endif  // PROTOCOL_AGENT_EXIT_H_
