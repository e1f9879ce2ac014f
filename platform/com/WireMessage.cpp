/*
 * Frames messages on a stream socket as a length and a body, and reads them back under limits of
 * size, budget and time. ReceiveMessage reads the header first, then collects the body in chunks,
 * waiting in WaitReadable before each when a time-out is set.
 */
#include "WireMessage.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace quarn::com::detail {

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
  while (size) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
  while (size) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// How often a wait for a message's body looks at the process clock: a clock that tests move
// on is seen within this time.
constexpr int kClockLookMs = 100;

// Waits until fd has something to read (bytes, its end or an error: recv tells which); false
// once the process clock passes deadlineNs with nothing there.
bool WaitReadable(int fd, uint64_t deadlineNs)
{
  for (;;) {
    const uint64_t now = quarn::platform::Clock().NowNs();
    // Rounded up to whole milliseconds, so a last fraction is waited out instead of spun through.
    // Once nothing is left, one poll with no wait still finds data that is already there.
    const uint64_t leftMs = now >= deadlineNs ? 0 : (deadlineNs - now + 999999) / 1000000;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(leftMs, kClockLookMs)));
    if (ready != 0 && !(ready < 0 && errno == EINTR))
      return true;
    if (leftMs == 0)
      return false;
  }
}

}  // namespace

// The body must fit a 32-bit length and not be empty, since the receiver calls a zero length
// malformed. A 300-byte body gets the header 2C 01 00 00.
bool SendMessage(int fd, const std::vector<uint8_t>& body)
{
  uint8_t head[4];
  const uint32_t size = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i)
    head[i] = static_cast<uint8_t>(size >> (8 * i));
  std::vector<uint8_t> all(head, head + 4);
  all.insert(all.end(), body.begin(), body.end());
  return WriteAll(fd, all.data(), all.size());
}

Received ReceiveMessage(int fd, std::vector<uint8_t>* body, size_t limit, ReceiveBudget* budget, size_t* taken,
                        uint32_t timeoutMs)
{
  body->clear();
  uint8_t head[4];
  if (!ReadAll(fd, head, 4))
    return Received::Ended;
  // The top byte is widened to unsigned first; shifted as an int it could reach the sign bit.
  const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (size == 0)
    return Received::Malformed;
  if (size > limit)
    return Received::Refused;
  const uint64_t deadline = quarn::platform::Clock().NowNs() + uint64_t{timeoutMs} * 1000000u;
  uint8_t chunk[64 * 1024];
  while (body->size() < size) {
    if (timeoutMs && !WaitReadable(fd, deadline))
      return Received::TimedOut;
    // Never asks for more than this message still lacks, so the next header stays in the socket.
    const size_t want = std::min(sizeof chunk, size - body->size());
    const ssize_t n = ::recv(fd, chunk, want, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Received::Ended;
    const size_t got = static_cast<size_t>(n);
    if (budget) {
      // Charges bytes that arrived, not the length claimed. budget needs a non-null taken, which
      // is added to and never reset here, and keeps its amount on a later failure.
      if (!budget->Take(got))
        return Received::Refused;
      *taken += got;
    }
    body->insert(body->end(), chunk, chunk + got);
  }
  return Received::Message;
}

}  // namespace quarn::com::detail
