// The client's end of a connection to a local server: one request at a time, its answer read
// before the next; once the server is gone every later request fails at once.
#pragma once

#include "WireWriter.h"
#include "platform/base/Types.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quarn::com::detail {

class ClientConnection {
public:
  explicit ClientConnection(int fd) : m_fd(fd) {}
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // One request and its answer (the reply kind byte checked); RPC_E_DISCONNECTED when the
  // server is gone or answered nonsense.
  HRESULT Request(const WireWriter& request, std::vector<uint8_t>* reply);
  // A message that has no answer.
  void Post(const WireWriter& message);

private:
  int m_fd;
  std::mutex m_mutex;
  bool m_broken = false;
};

}  // namespace quarn::com::detail
