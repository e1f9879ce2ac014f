// The transaction helper of a reader-bound API object: it knows the object's network (its
// `_ICommunication`) and reader, learns the reader's bus address, runs command transactions
// with one automatic re-logon or re-address retry, polls a busy reader and holds the bus for a
// sequence of commands.
//
// The helper holds no reference between exchanges: the ownership tree of the API (application,
// networks, readers, sub-objects) keeps the network and the reader alive while the owner lives.
// Each exchange takes counted references to both from the helper's sources for its own time,
// and a bus held by Lock keeps its network until Unlock, so a client that lets go of the
// network while a call runs on another thread never leaves that call on a network that is
// gone. Several threads may use one helper; each exchange is serialised by the network.
#pragma once

#include "QR9Message.h"

#include "QuarnAPI.h"

#include <atomic>
#include <functional>
#include <mutex>

constexpr WORD QR9_NO_ADDRESS = 0xFFFF;
constexpr WORD QR9_DEFAULT_TIMEOUT_INDEX = 0xFFFF;  // the bus transaction's own read time-out
constexpr ULONG QR9_TURNAROUND_US = 1000;

// True for a result that says the reader or the line is gone (no answer in time, the port
// lost): a run over many records stops at it instead of trying every further one.
inline bool IsLinkLost(HRESULT hr)
{
  return hr == E_TIMEOUT || hr == E_NOTCONNECTED;
}

class CNetworkPtr {
public:
  CNetworkPtr();
  virtual ~CNetworkPtr();
  CNetworkPtr(const CNetworkPtr&) = delete;
  CNetworkPtr& operator=(const CNetworkPtr&) = delete;

  // Where each exchange finds the network and the reader: a counted reference, or null for one
  // that has gone (E_NOTCONNECTED without a network, E_UNEXPECTED without a reader). An owner
  // whose links answer null once their object has gone passes them here.
  using NetworkSource = std::function<CComPtr<_ICommunication>()>;
  using ReaderSource = std::function<CComPtr<IProximityReader>()>;
  // Takes the sources; the address becomes unknown.
  void Attach(NetworkSource network, ReaderSource reader);
  // The same with objects the caller keeps alive while the helper is attached to them.
  void Attach(_ICommunication* communication, IProximityReader* reader);
  // The reader has gone: commands fail with E_UNEXPECTED instead of asking it anything; the
  // network and the learned address stay.
  void DetachReader();
  // The address of the following transactions.
  BOOL SetAddress(WORD address);
  WORD GetAddress() const { return m_wAddress.load(); }

  // One command transaction. reply holds QR9_FRAME_BUFFER_SIZE bytes; tries -1 selects the
  // bus transaction's default; timeoutIndex picks the read time-out from the timing table
  // (0-4; QR9_DEFAULT_TIMEOUT_INDEX leaves it to the bus transaction; any other "TimeoutNormal").
  // The message's address and reply-wanted flag are set here.
  HRESULT Transact(BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries, WORD timeoutIndex,
                   LONG* replyLength = nullptr);
  // Fetches the result of a command the reader is still working on; no answer counts as busy.
  HRESULT Poll(BYTE* reply, LONG* replyLength = nullptr);
  // Polls until the reader no longer answers busy or the time of the table entry
  // timeoutIndex has passed; then E_TIMEOUT, after the network forgot the busy state.
  HRESULT WaitWhileBusy(BYTE* reply, int timeoutIndex, LONG* replyLength = nullptr);
  // One step of a command that moves one of the reader's cursors (read next, search next):
  // sent once without the reply bit and never again blindly, since a reader that executed it
  // would move on a second time. A busy answer is waited for (a pause of "TimeoutShort", then
  // polls up to "TimeoutLong"); only an answer that echoes the command's byte is its result.
  // After a lost or corrupted answer the reader is polled to learn whether it took the
  // command. *lost is set when the step's outcome cannot be known: the command's answer is
  // gone with no way to ask for it again (the reader's cursor moved or the reader restarted);
  // the result is then the exchange's own failure and the caller continues from the last
  // record it holds. *polled tells that the result came from a poll; *silent, with *lost,
  // that the reader answered nothing at all (gone, or restarting). The reply holds the
  // answer whose result is returned.
  HRESULT TransactStep(BYTE* reply, CQR9Message& message, LONG* replyLength, bool* lost, bool* polled,
                       bool* silent = nullptr);
  // The network forgets the busy state of this reader's address.
  HRESULT ResetStatus();
  // Hold and release the bus across several transactions (re-entrant for the holder).
  HRESULT Lock();
  HRESULT Unlock();

private:
  // Counted references to the network and the reader of the moment, for one exchange.
  struct Links {
    CComPtr<_ICommunication> network;
    CComPtr<IProximityReader> reader;
  };
  Links TakeLinks();
  // One attempt: encode for the address and exchange. E_ENCODEFAILED without traffic.
  HRESULT Attempt(_ICommunication* network, BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries,
                  LONG readTimeout, WORD address, LONG* replyLength);
  // The reader's own idea of its address; QR9_NO_ADDRESS when it cannot tell.
  static WORD ReaderAddress(IProximityReader* reader);
  // TransactStep's polls until the command with this code byte has its result.
  HRESULT AwaitStep(BYTE code, BYTE* reply, LONG* replyLength, bool* lost, HRESULT missing, bool heard, bool* silent);

  std::mutex m_sourceMutex;  // guards the two sources
  NetworkSource m_network;
  ReaderSource m_reader;
  std::atomic<WORD> m_wAddress{QR9_NO_ADDRESS};
  std::atomic<DWORD> m_dwWaitStart{0};
};
