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

// How often a wait for a message's next bytes looks at the process clock: a clock that tests move
// on is seen within this time.
constexpr int kClockLookMs = 100;

// Waits until fd has something to read (bytes, its end or an error: recv tells which); false
// once the process clock passes deadlineNs with nothing there (0: no deadline).
bool WaitReadable(int fd, uint64_t deadlineNs)
{
  for (;;) {
    const uint64_t now = quarn::platform::Clock().NowNs();
    const uint64_t leftMs = now >= deadlineNs ? 0 : (deadlineNs - now + 999999) / 1000000;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, deadlineNs ? static_cast<int>(std::min<uint64_t>(leftMs, kClockLookMs)) : -1);
    if (ready != 0 && !(ready < 0 && errno == EINTR))
      return true;
    if (deadlineNs && leftMs == 0)
      return false;
  }
}

// A message being received: when it began and by when it must be whole.
struct Pace {
  const ReceiveRules& rules;
  uint64_t lastNs = 0;   // the process clock when its last bytes were there; 0: not begun
  uint64_t wholeNs = 0;  // the deadline of the whole message; 0: none

  // The wait for the next bytes gives up at this time (0: never).
  uint64_t Deadline() const
  {
    if (!rules.idleMs || !lastNs)
      return 0;
    const uint64_t idle = lastNs + uint64_t{rules.idleMs} * 1000000u;
    return wholeNs ? std::min(idle, wholeNs) : idle;
  }
  void Arrived(uint64_t there)
  {
    if (!lastNs && rules.idleMs)
      wholeNs = there + uint64_t{rules.idleMs} * 1000000u;  // the length's share
    if (!lastNs && rules.restingSinceNs)
      *rules.restingSinceNs = 0;
    lastNs = std::max<uint64_t>(there, 1);
  }
  // The length is known: the whole message has its share of time at the least rate.
  void Sized(uint32_t size)
  {
    if (wholeNs && rules.leastBytesPerSecond)
      wholeNs += uint64_t{size} * 1000000000u / rules.leastBytesPerSecond;
    else
      wholeNs = 0;
  }
};

// Receives what is there of the next size bytes into data (*got of them; Received::Message),
// waiting for them until the pace's deadline.
Received ReceiveSome(int fd, uint8_t* data, size_t size, Pace* pace, size_t* got)
{
  const uint64_t deadline = pace->Deadline();
  for (;;) {
    if (!WaitReadable(fd, deadline))
      return Received::TimedOut;
    // Read once the bytes are there and before they are taken: a clock moved on once they are
    // gone counts against the next.
    const uint64_t there = quarn::platform::Clock().NowNs();
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Received::Ended;
    pace->Arrived(there);
    *got = static_cast<size_t>(n);
    return Received::Message;
  }
}

}  // namespace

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

Received ReceiveMessage(int fd, std::vector<uint8_t>* body, const ReceiveRules& rules, size_t* taken)
{
  body->clear();
  if (rules.restingSinceNs)
    *rules.restingSinceNs = std::max<uint64_t>(quarn::platform::Clock().NowNs(), 1);
  Pace pace{rules};
  uint8_t head[4];
  for (size_t have = 0, got = 0; have < sizeof head; have += got) {
    const Received r = ReceiveSome(fd, head + have, sizeof head - have, &pace, &got);
    if (r != Received::Message)
      return r;
  }
  const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (size == 0)
    return Received::Malformed;
  if (size > rules.limit)
    return Received::Refused;
  pace.Sized(size);
  uint8_t chunk[64 * 1024];
  while (body->size() < size) {
    size_t got = 0;
    const Received r = ReceiveSome(fd, chunk, std::min(sizeof chunk, size - body->size()), &pace, &got);
    if (r != Received::Message)
      return r;
    if (rules.budget) {
      if (!rules.budget->Take(got))
        return Received::Refused;
      *taken += got;
    }
    body->insert(body->end(), chunk, chunk + got);
  }
  return Received::Message;
}

}  // namespace quarn::com::detail
