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
  TimedOut,   // a message begun stopped coming for the time-out
};

// One message, its body read as it arrives: a length header reserves nothing. With a
// budget, *taken holds what the body took of it (give it back once the body is handled).
// With a time-out, a message's bytes, its length's and its body's, may each come at most that
// long (on the process clock) after the one before: a slow sender that keeps sending is
// served, one that stops is cut. The wait for a message's first byte has none (a client may
// rest between its calls).
Received ReceiveMessage(int fd, std::vector<uint8_t>* body, size_t limit, ReceiveBudget* budget = nullptr,
                        size_t* taken = nullptr, uint32_t timeoutMs = 0);

}  // namespace quarn::com::detail
