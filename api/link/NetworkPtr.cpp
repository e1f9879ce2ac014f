#include "NetworkPtr.h"

#include "ApiTiming.h"
#include "QR9Reply.h"

#include "platform/base/Time.h"

#include <cstring>

namespace {

// Set while this thread runs an automatic re-logon: a refusal inside it (the re-logon's own
// logon command refused as not authorised) does not start another one, which would recurse
// without end.
thread_local bool t_fInReLogon = false;

class ReLogonScope {
public:
  ReLogonScope() { t_fInReLogon = true; }
  ~ReLogonScope() { t_fInReLogon = false; }
  ReLogonScope(const ReLogonScope&) = delete;
  ReLogonScope& operator=(const ReLogonScope&) = delete;
};

}  // namespace

CNetworkPtr::CNetworkPtr()
{
  LoadTimeouts();
}

CNetworkPtr::~CNetworkPtr() = default;

void CNetworkPtr::Attach(NetworkSource network, ReaderSource reader)
{
  {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_network = std::move(network);
    m_reader = std::move(reader);
  }
  m_wAddress = QR9_NO_ADDRESS;
}

void CNetworkPtr::Attach(_ICommunication* communication, IProximityReader* reader)
{
  NetworkSource network;
  if (communication)
    network = [communication] { return CComPtr<_ICommunication>(communication); };
  ReaderSource source;
  if (reader)
    source = [reader] { return CComPtr<IProximityReader>(reader); };
  Attach(std::move(network), std::move(source));
}

void CNetworkPtr::DetachReader()
{
  std::lock_guard<std::mutex> lock(m_sourceMutex);
  m_reader = nullptr;
}

CNetworkPtr::Links CNetworkPtr::TakeLinks()
{
  std::lock_guard<std::mutex> lock(m_sourceMutex);
  Links links;
  if (m_network)
    links.network = m_network();
  if (m_reader)
    links.reader = m_reader();
  return links;
}

BOOL CNetworkPtr::SetAddress(WORD address)
{
  m_wAddress = address;
  return TRUE;
}

WORD CNetworkPtr::ReaderAddress(IProximityReader* reader)
{
  SHORT address = static_cast<SHORT>(QR9_NO_ADDRESS);
  if (reader == nullptr || FAILED(reader->get_NetworkAddress(&address)))
    return QR9_NO_ADDRESS;
  return static_cast<WORD>(address);
}

HRESULT CNetworkPtr::Attempt(_ICommunication* network, BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries,
                             LONG readTimeout, WORD address, LONG* replyLength)
{
  message.SetReplyWanted(!noReply);
  message.SetAddress(static_cast<BYTE>(address & 0xFF));
  BYTE frame[QR9_FRAME_BUFFER_SIZE] = {};
  const int frameLength = message.Encode(frame, sizeof frame);
  if (frameLength <= 0)
    return E_ENCODEFAILED;
  std::memset(reply, 0, QR9_FRAME_BUFFER_SIZE);
  LONG length = QR9_FRAME_BUFFER_SIZE;
  const HRESULT hr = network->Transact(frame, frameLength, reply, &length, tries, readTimeout, QR9_TURNAROUND_US);
  if (replyLength)
    *replyLength = length;
  return hr;
}

HRESULT CNetworkPtr::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries, WORD timeoutIndex,
                              LONG* replyLength)
{
  if (replyLength)
    *replyLength = 0;
  // Held for the whole exchange, retries and re-logon included.
  const Links links = TakeLinks();
  if (!links.network)
    return E_NOTCONNECTED;
  if (!links.reader)
    return E_UNEXPECTED;
  if (reply == nullptr)
    return E_POINTER;

  WORD address = m_wAddress;
  if (address == QR9_NO_ADDRESS) {
    address = ReaderAddress(links.reader);
    m_wAddress = address;
    if (address == QR9_NO_ADDRESS)
      return S_FALSE;
  }

  LONG readTimeout;
  if (timeoutIndex == QR9_DEFAULT_TIMEOUT_INDEX)
    readTimeout = -1;
  else if (timeoutIndex <= atPollInterval)
    readTimeout = GetApiTimeout(timeoutIndex);
  else
    readTimeout = GetApiTimeout(atTimeoutNormal);

  HRESULT hr = Attempt(links.network, reply, message, noReply, tries, readTimeout, address, replyLength);
  if (hr == E_NOTAUTHORIZED) {
    // One automatic re-logon, when the reader's owner asked for it at its last logon.
    if (t_fInReLogon)
      return hr;
    VARIANT_BOOL autoAuthorize = VARIANT_FALSE;
    links.reader->get_AutoAuthorize(&autoAuthorize);
    if (autoAuthorize != VARIANT_TRUE)
      return hr;
    {
      ReLogonScope scope;
      if (FAILED(links.reader->ReLogon()))
        return E_NOTAUTHORIZED;
    }
    if (message.GetFrameType() == QR9_FRAME_POLL)
      return E_NOTAUTHORIZED;  // the logon is renewed; the poll is not repeated
    return Attempt(links.network, reply, message, noReply, tries, readTimeout, address, replyLength);
  }
  if (hr == E_TIMEOUT) {
    // One retry when the reader has been given another address meanwhile.
    const WORD current = ReaderAddress(links.reader);
    if (current == QR9_NO_ADDRESS || current == address)
      return hr;
    m_wAddress = current;
    return Attempt(links.network, reply, message, noReply, tries, readTimeout, current, replyLength);
  }
  return hr;
}

HRESULT CNetworkPtr::Poll(BYTE* reply, LONG* replyLength)
{
  CQR9MessagePoll poll;
  const HRESULT hr = Transact(reply, poll, TRUE, 1, atTimeoutNormal, replyLength);
  return hr == E_TIMEOUT ? S_INPROGRESS : hr;
}

HRESULT CNetworkPtr::WaitWhileBusy(BYTE* reply, int timeoutIndex, LONG* replyLength)
{
  const DWORD start = GetTickCount();
  m_dwWaitStart = start;
  const DWORD limit = static_cast<DWORD>(GetApiTimeout(timeoutIndex));
  do {
    const HRESULT hr = Poll(reply, replyLength);
    if (hr != S_INPROGRESS)
      return hr;
    Sleep(static_cast<DWORD>(GetApiTimeout(atPollInterval)));
  } while (static_cast<DWORD>(GetTickCount() - start) < limit);
  m_dwWaitStart = 0;
  ResetStatus();
  return E_TIMEOUT;
}

HRESULT CNetworkPtr::ResetStatus()
{
  if (const Links links = TakeLinks(); links.network)
    links.network->ResetStatus(static_cast<BYTE>(m_wAddress.load() & 0xFF));
  return S_OK;
}

namespace {

// Polls in a row that get no usable answer before a step's fate counts as unknown: with the
// pause after each, longer than a restarting reader stays silent.
constexpr int kStepPolls = 2;

// True when the answer in reply is a data answer to the command with this code (the echo
// may carry the reply bit or not).
bool EchoesCommand(const BYTE* reply, LONG length, BYTE code)
{
  return length > static_cast<LONG>(CQR9Reply::kCommandIndex) && reply[1] == QR9_ANSWER_DATA &&
         (reply[CQR9Reply::kCommandIndex] & 0x7F) == (code & 0x7F);
}

// A failed exchange after which the reader may still answer: the answer was lost or
// corrupted, or the reader was restarting.
bool AnswerMissing(HRESULT hr)
{
  return hr == E_TIMEOUT || hr == E_INCORRECTCHECKSUM;
}

}  // namespace

HRESULT CNetworkPtr::TransactStep(BYTE* reply, CQR9Message& message, LONG* replyLength, bool* lost, bool* polled,
                                  bool* silent)
{
  *lost = false;
  *polled = false;
  bool quiet = false;
  if (!silent)
    silent = &quiet;
  *silent = false;
  LONG length = 0;
  const BYTE code = static_cast<BYTE>(message.GetCode());
  // One try: a second copy of the command would move the cursor again.
  HRESULT hr = Transact(reply, message, TRUE, 1, atTimeoutNormal, &length);
  if (replyLength)
    *replyLength = length;
  if (hr == E_NOTAUTHORIZED || hr == E_NOTCONNECTED || hr == S_FALSE || hr == E_ENCODEFAILED ||
      hr == E_COMMANDINPROGRESS || hr == E_UNEXPECTED)
    return hr;  // refused or never sent: the reader did not take the command
  if (!AnswerMissing(hr) && EchoesCommand(reply, length, code)) {
    if (hr != S_INPROGRESS)
      return hr;
    *polled = true;
    Sleep(static_cast<DWORD>(GetApiTimeout(atTimeoutShort)));
    return AwaitStep(code, reply, replyLength, lost, E_TIMEOUT, true, silent);
  }
  // No answer of this command: the reader tells by its next poll whether it took it.
  *polled = true;
  return AwaitStep(code, reply, replyLength, lost, AnswerMissing(hr) ? hr : E_TIMEOUT, hr != E_TIMEOUT, silent);
}

HRESULT CNetworkPtr::AwaitStep(BYTE code, BYTE* reply, LONG* replyLength, bool* lost, HRESULT missing, bool heard,
                               bool* silent)
{
  const DWORD start = GetTickCount();
  const DWORD limit = static_cast<DWORD>(GetApiTimeout(atTimeoutLong));
  int unanswered = 0;  // polls in a row without a usable answer
  for (;;) {
    CQR9MessagePoll poll;
    LONG length = 0;
    const HRESULT hr = Transact(reply, poll, TRUE, 1, atTimeoutNormal, &length);
    if (replyLength)
      *replyLength = length;
    if (hr == E_NOTCONNECTED)
      return hr;
    if (AnswerMissing(hr)) {
      // The poll's answer is gone; if it carried the result, the next poll says so. A reader
      // that keeps silent is gone or restarting: its place is lost either way.
      heard = heard || hr != E_TIMEOUT;
      missing = hr;
      if (++unanswered >= kStepPolls) {
        *lost = true;
        *silent = !heard;
        ResetStatus();
        return missing;
      }
    } else if (EchoesCommand(reply, length, code)) {
      unanswered = 0;
      if (hr != S_INPROGRESS)
        return hr;
      if (static_cast<DWORD>(GetTickCount() - start) >= limit) {
        ResetStatus();
        return E_TIMEOUT;  // still busy after the whole wait
      }
    } else {
      // The reader holds no result of this command: it never took it, it restarted, or a
      // poll whose answer was lost fetched the result. Which one cannot be told.
      *lost = true;
      ResetStatus();
      return missing;
    }
    Sleep(static_cast<DWORD>(GetApiTimeout(atPollInterval)));
  }
}

HRESULT CNetworkPtr::Lock()
{
  Links links = TakeLinks();
  if (!links.network)
    return E_NOTCONNECTED;
  const HRESULT hr = links.network->Lock();
  if (SUCCEEDED(hr))
    links.network.Detach();  // the holder of the bus keeps its network until Unlock
  return hr;
}

HRESULT CNetworkPtr::Unlock()
{
  // The reference Lock kept keeps the network alive, so its source still gives it here.
  const Links links = TakeLinks();
  if (!links.network)
    return E_NOTCONNECTED;
  const HRESULT hr = links.network->Unlock();
  if (SUCCEEDED(hr))
    links.network.p->Release();  // the one Lock kept
  return hr;
}
