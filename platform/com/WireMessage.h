// The local server's messages on a socket: a 32-bit length (little-endian), then the body
// (the kind byte and its fields).
#pragma once

#include "ReceiveBudget.h"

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
  TimedOut,   // the body did not come within the time-out
};

// One message, its body read as it arrives: a length header reserves nothing. With a
// budget, *taken holds what the body took of it (give it back once the body is handled).
// With a time-out, the whole body must come within it (on the process clock) once its length
// came; the wait for a message's length has none.
Received ReceiveMessage(int fd, std::vector<uint8_t>* body, size_t limit, ReceiveBudget* budget = nullptr,
                        size_t* taken = nullptr, uint32_t timeoutMs = 0);

}  // namespace quarn::com::detail
