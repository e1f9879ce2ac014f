// The local server's messages on a socket: a 32-bit length (little-endian), then the body
// (the kind byte and its fields).
#pragma once

#include "ReceiveBudget.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::com::detail {

// Sends one message; false when the peer is gone.
bool SendMessage(int fd, const std::vector<uint8_t>& body);

enum class Received {
  Message,
  Ended,      // end of stream or an I/O error
  Malformed,  // a length of nothing
  Refused,    // a length over the limit, or no room left in the budget
  TimedOut,   // a message begun stopped coming, or came too slowly
};

// How a message may come.
struct ReceiveRules {
  size_t limit = 0;                 // a body's most bytes
  ReceiveBudget* budget = nullptr;  // the bytes all messages being received may hold
  // A message begun: each of its bytes, its length's and its body's, may come at most idleMs
  // after the one before (on the process clock), and the whole message at most idleMs plus its
  // length at leastBytesPerSecond after its first byte. 0: no bound.
  uint32_t idleMs = 0;
  uint32_t leastBytesPerSecond = 0;
  // While the wait for a message's first byte lasts, the process clock when it began (at least
  // 1); 0 once a message has begun. The wait itself has no bound: a client may rest between its
  // calls.
  std::atomic<uint64_t>* restingSinceNs = nullptr;
};

// One message, its body read as it arrives: a length header reserves nothing. With a budget,
// *taken holds what the body took of it (give it back once the body is handled).
Received ReceiveMessage(int fd, std::vector<uint8_t>* body, const ReceiveRules& rules, size_t* taken = nullptr);

}  // namespace quarn::com::detail
