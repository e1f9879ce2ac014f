/*
 * Sends requests over one socket under a mutex, so a reply cannot be taken by another thread's
 * request. The first failure marks the connection broken for good.
 */
#include "ClientConnection.h"

#include "LocalServer.h"
#include "WireMessage.h"
#include "WireRequest.h"

#include <unistd.h>

namespace quarn::com::detail {

ClientConnection::~ClientConnection()
{
  ::close(m_fd);
}

HRESULT ClientConnection::Request(const WireWriter& request, std::vector<uint8_t>* reply)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_broken || !SendMessage(m_fd, request.Data()) ||
      ReceiveMessage(m_fd, reply, ReceiveRules{LocalServerLimits{}.messageBytes}) != Received::Message ||
      (*reply)[0] != kWireReply) {
    m_broken = true;
    return RPC_E_DISCONNECTED;
  }
  return S_OK;
}

void ClientConnection::Post(const WireWriter& message)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  // A failure is not reported here; the next Request returns it.
  if (!m_broken && !SendMessage(m_fd, message.Data()))
    m_broken = true;
}

}  // namespace quarn::com::detail
