/*
 * Plays the parent's part of the link for agent code running in the test's own process. Messages
 * go out through Send and SendRaw and come back through DrainRaw and Drain, which splits the bytes
 * into frames; MakeDict and Describe build messages and turn them into comparable text. The
 * agent's end and flags are globals that each constructor overwrites, so one LinkPair can be in
 * use at a time.
 */
#include "tests/support/link_pair.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "agent_link/link.h"
#include "host/frame_reader.h"
#include "host/frame_writer.h"
#include "protocol/message_keys.h"

namespace testing_support {

LinkPair::LinkPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  // Room for everything a test queues before the agent reads.
  const int size = 4 << 20;
  // Both directions get the large buffer, since the agent's output also waits there until the test
  // drains it. The kernel may grant less than is asked for.
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  gSocket = fds[0];
  parent_ = fds[1];
  gParams.reset();
  gReadFail = false;
  gWriteFail = false;
  gCanceled = 0;
}

LinkPair::~LinkPair() {
  if (gSocket >= 0) close(gSocket);
  gSocket = -1;
  if (parent_ >= 0) close(parent_);
}

std::string Frame(const std::string& body) {
  std::string frame;
  host::AppendFrame(body, &frame);
  return frame;
}

void LinkPair::Send(const plist::Dictionary& message) {
  std::string frame;
  if (!host::EncodeFrame(message, &frame)) throw std::runtime_error("cannot serialise");
  SendRaw(frame);
}

void LinkPair::SendRaw(const std::string& bytes) {
  // The bytes must go out in one write; a short count throws, so a test does not go on with half a
  // frame queued.
  if (write(parent_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("write");
}

void LinkPair::SendCancel(int value) {
  plist::Dictionary cancel;
  cancel.Set(protocol::kCancelKey, plist::Number::SInt32(value));
  Send(cancel);
}

std::string LinkPair::DrainRaw() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    struct pollfd pfd = {parent_, POLLIN, 0};
    // The zero timeout ends the loop as soon as nothing is waiting. After the agent closes its
    // end, poll still reports the socket and the read of 0 bytes ends it.
    if (poll(&pfd, 1, 0) <= 0) break;
    const ssize_t n = read(parent_, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

std::vector<plist::DictionaryPtr> LinkPair::Drain() {
  host::FrameReader reader;
  reader.Append(DrainRaw());
  std::vector<plist::DictionaryPtr> messages;
  plist::DictionaryPtr message;
  for (;;) {
    const host::FrameReader::Frame frame = reader.Next(&message);
    if (frame == host::FrameReader::Frame::kIncomplete) break;
    // A frame with an unreadable body becomes a null entry, which keeps the positions of the
    // others; Describe prints it as {null}.
    messages.push_back(frame == host::FrameReader::Frame::kMessage ? std::move(message) : nullptr);
  }
  // The reader lives for this call only, so the rest of a cut frame could not be joined to it
  // later.
  if (reader.pending_bytes() > 0) throw std::runtime_error("partial frame from the agent");
  return messages;
}

void LinkPair::CloseParent() {
  close(parent_);
  // With -1 the destructor does not close it again, and poll ignores it, so a later drain returns
  // nothing.
  parent_ = -1;
}

plist::DictionaryPtr MakeDict(std::vector<std::pair<std::string, plist::ValuePtr>> entries) {
  auto d = std::make_shared<plist::Dictionary>();
  for (auto& [k, v] : entries) d->Set(k, std::move(v));
  return d;
}

std::string Describe(const plist::Dictionary& message) {
  std::string out;
  for (const auto& [key, value] : message.entries()) {
    if (!out.empty()) out += ", ";
    out += key + "=";
    if (const auto* s = plist::As<plist::String>(value.get())) {
      out += s->text();
    } else if (const auto* n = plist::As<plist::Number>(value.get())) {
      if (n->is_float()) {
        char text[32];
        snprintf(text, sizeof text, "r:%g", n->float_value());
        out += text;
      } else {
        out += std::to_string(n->int_value());
      }
    } else {
      out += "?";
    }
  }
  return out;
}

std::string Describe(const std::vector<plist::DictionaryPtr>& messages) {
  std::string out;
  for (const auto& m : messages) out += "{" + (m ? Describe(*m) : std::string("null")) + "}\n";
  return out;
}

}  // namespace testing_support
