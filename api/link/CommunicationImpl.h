// The bus exchange of a reader network: `_ICommunication` over the network's own serial port.
//
// T is the network object: it derives from CSerial485 (it is the port: Purge, Write, Read,
// IsOpen and SetTurnaround are called on T) and from the object root whose one recursive lock
// is the network lock, and it reaches this class as a base:
//
//   class CReaderNetwork : public CComObjectRootEx<CComMultiThreadModel>, ...,
//                          public CCommunicationImpl<CReaderNetwork>, public CSerial485 { ... };
//
// T then inherits two Lock/Unlock pairs (the root's and the interface's); it names the one it
// means, or calls the interface's through an `_ICommunication` pointer.
//
// One exchange holds the network lock from its first write to its result, pauses included,
// so the bus carries one exchange at a time. Per bus address the last result is kept; an
// address whose reader answered busy takes no new command frame until a poll has fetched the
// end of the running command (or the status was reset).
#pragma once

#include "QR9Message.h"
#include "QR9Reply.h"
#include "Serial485.h"

#include "QuarnAPI.h"

#include "platform/base/Time.h"
#include "platform/com/ObjectRoot.h"

#include <array>
#include <atomic>

// Timing of the exchange.
constexpr LONG QR9_DEFAULT_READ_TIMEOUT = 100;  // ms, for a read time-out of -1
constexpr LONG QR9_MIN_READ_TIMEOUT = 10;       // ms
constexpr SHORT QR9_DEFAULT_TRIES = 2;
constexpr DWORD QR9_WRITE_TIMEOUT = 10000;   // ms
constexpr DWORD QR9_RETRY_PAUSE = 1100;      // ms between tries
constexpr DWORD QR9_RETRY_PAUSE_FAST = 210;  // ms between tries with the fast time-out
constexpr DWORD QR9_RESET_DELAY = 1000;      // ms before a Reset request goes out
// Bytes a command answer's resynchronisation may skip in one try before the try counts as
// failed: a device that keeps chattering cannot hold the network lock for ever.
constexpr int QR9_MAX_RESYNC_BYTES = QR9_FRAME_BUFFER_SIZE;

template <class T>
class CCommunicationImpl : public _ICommunication {
public:
  CCommunicationImpl() { m_hrAddressStatus.fill(S_OK); }

  // One exchange: see the class comment. pbRequest is sent as given; its byte 0 is the bus
  // address, byte 1 the frame type and, in a command frame, byte 3 the command byte.
  // *plReplyLength holds the capacity of pbReply on entry and the answer's length on success.
  HRESULT Transact(BYTE* pbRequest, LONG lRequestLength, BYTE* pbReply, LONG* plReplyLength, SHORT sTries,
                   LONG lReadTimeout, ULONG ulTurnaround) override
  {
    if (pbReply == nullptr || plReplyLength == nullptr)
      return E_FAIL;
    if (!Port().IsOpen() && !This()->ReopenLostPort())
      return E_NOTCONNECTED;
    if (pbRequest == nullptr || lRequestLength < 3 || *plReplyLength < static_cast<LONG>(CQR9Reply::kHeaderLength))
      return E_FAIL;

    const BYTE address = pbRequest[0];
    const BYTE frameType = pbRequest[1];
    const bool commandFrame = frameType == QR9_FRAME_COMMAND;
    const bool statusKept = commandFrame || frameType == QR9_FRAME_POLL;
    // Only the Reset command sent without the reply bit: another frame type whose fourth
    // byte happens to be 1 (a presence probe such as F0 02 0C 01) is an ordinary exchange.
    const bool reset = commandFrame && lRequestLength > 3 && pbRequest[3] == qcReset;
    if (reset)
      Sleep(QR9_RESET_DELAY);  // the reader needs the time; the bus stays free meanwhile

    const DWORD readTimeout = static_cast<DWORD>(
        lReadTimeout == -1 ? QR9_DEFAULT_READ_TIMEOUT
                           : (lReadTimeout < QR9_MIN_READ_TIMEOUT ? QR9_MIN_READ_TIMEOUT : lReadTimeout));
    const int tries = sTries < 1 ? QR9_DEFAULT_TRIES : sTries;
    const std::size_t capacity = static_cast<std::size_t>(*plReplyLength);

    BusLock lock(This());
    // The port's timing is set under the lock: another exchange may be using the port.
    Port().SetTurnaround(ulTurnaround);
    if (commandFrame && m_hrAddressStatus[address] == S_INPROGRESS)
      return E_COMMANDINPROGRESS;  // nothing goes on the bus

    for (int attempt = 1;; ++attempt) {
      Port().Purge(false);
      const LONG written = Port().Write(pbRequest, static_cast<DWORD>(lRequestLength), nullptr, nullptr,
                                        QR9_WRITE_TIMEOUT);
      if (written == static_cast<LONG>(ERROR_TIMEOUT)) {
        if (commandFrame)
          m_hrAddressStatus[address] = E_TIMEOUT;
        return E_TIMEOUT;
      }
      if (written != 0)
        return PortLost(address, statusKept);

      std::size_t length = 0;
      const EAnswer answer = ReadAnswer(address, commandFrame, pbReply, capacity, readTimeout, &length);
      if (answer == EAnswer::PortLost)
        return PortLost(address, statusKept);
      if (answer == EAnswer::None && reset) {
        // A reader that resets does not answer.
        m_hrAddressStatus[address] = S_OK;
        *plReplyLength = 0;
        return S_OK;
      }
      if (answer == EAnswer::BadChecksum) {
        // A corrupted answer is no answer of the reader: its result byte is not believed.
        if (statusKept)
          m_hrAddressStatus[address] = E_INCORRECTCHECKSUM;
        return E_INCORRECTCHECKSUM;
      }
      if (answer == EAnswer::Good) {
        *plReplyLength = static_cast<LONG>(length);
        return TakeAnswer(address, statusKept, reset, pbReply);
      }

      Sleep(IsFastTimeout() ? QR9_RETRY_PAUSE_FAST : QR9_RETRY_PAUSE);
      if (attempt >= tries) {
        if (statusKept)
          m_hrAddressStatus[address] = E_TIMEOUT;
        return E_TIMEOUT;
      }
    }
  }

  HRESULT ResetStatus(BYTE bAddress) override
  {
    BusLock lock(This());
    m_hrAddressStatus[bAddress] = S_OK;
    return S_OK;
  }

  HRESULT Lock() override
  {
    RootLock(This());
    return S_OK;
  }

  HRESULT Unlock() override
  {
    RootUnlock(This());
    return S_OK;
  }

  // The pause between tries: 210 ms with the fast time-out, else 1100 ms. The flag is set
  // without the network lock, so setting it never waits for a running exchange.
  void SetFastTimeoutFlag(bool fast) { m_fFastTimeout.store(fast, std::memory_order_relaxed); }
  bool IsFastTimeout() const { return m_fFastTimeout.load(std::memory_order_relaxed); }

  // The status kept for an address (read under the network lock).
  HRESULT GetAddressStatus(BYTE address)
  {
    BusLock lock(This());
    return m_hrAddressStatus[address];
  }

  // Hooks of T for a port whose device failed: OnPortLost is called under the network lock
  // once an exchange found the device gone; ReopenLostPort, before an exchange on a closed
  // port, opens it again as it was (true when it is open then). Without them a lost port
  // stays as it is.
  void OnPortLost() {}
  bool ReopenLostPort() { return false; }

protected:
  // 256 results, one per bus address: the last exchange's outcome as described above.
  std::array<HRESULT, 256> m_hrAddressStatus;
  std::atomic<bool> m_fFastTimeout{false};

private:
  enum class EAnswer { None, BadChecksum, Good, PortLost };

  // The device failed (it vanished, or the line hung up): no reader can answer on it, so the
  // exchange is not tried again and the result says so instead of a time-out.
  HRESULT PortLost(BYTE address, bool statusKept)
  {
    if (statusKept)
      m_hrAddressStatus[address] = E_NOTCONNECTED;
    This()->OnPortLost();
    return E_NOTCONNECTED;
  }

  // The network lock: the recursive lock of T's object root.
  static void RootLock(T* network) { network->CComObjectRootEx<typename T::_ThreadModel>::Lock(); }
  static void RootUnlock(T* network) { network->CComObjectRootEx<typename T::_ThreadModel>::Unlock(); }

  class BusLock {
  public:
    explicit BusLock(T* network) : m_network(network) { RootLock(m_network); }
    ~BusLock() { RootUnlock(m_network); }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

  private:
    T* m_network;
  };

  T* This() { return static_cast<T*>(this); }
  T& Port() { return *static_cast<T*>(this); }

  // Good: all count bytes arrived; None: not in time; PortLost: the device failed.
  EAnswer ReadBytes(BYTE* buffer, std::size_t count, DWORD timeout)
  {
    DWORD read = 0;
    const LONG result = Port().Read(buffer, static_cast<DWORD>(count), &read, nullptr, timeout);
    if (result == 0 && read == count)
      return EAnswer::Good;
    return result == 0 || result == static_cast<LONG>(ERROR_TIMEOUT) ? EAnswer::None : EAnswer::PortLost;
  }

  // Reads one answer frame into reply. None: nothing usable arrived in time (the try fails);
  // BadChecksum: a whole frame arrived whose checksum is wrong; Good: a checked frame from the
  // asked address, *length its size; PortLost: the device failed.
  EAnswer ReadAnswer(BYTE address, bool commandFrame, BYTE* reply, std::size_t capacity, DWORD timeout,
                     std::size_t* length)
  {
    if (const EAnswer got = ReadBytes(reply, CQR9Reply::kHeaderLength, timeout); got != EAnswer::Good)
      return got;
    if (commandFrame) {
      // Only a data answer from the asked reader counts: skip bytes one at a time until the
      // frame starts with [address][0xFB], within a bound.
      for (int skipped = 0; reply[0] != address || reply[1] != QR9_ANSWER_DATA; ++skipped) {
        if (skipped >= QR9_MAX_RESYNC_BYTES)
          return EAnswer::None;
        reply[0] = reply[1];
        reply[1] = reply[2];
        if (const EAnswer got = ReadBytes(reply + 2, 1, timeout); got != EAnswer::Good)
          return got;
      }
    }
    const std::size_t rest = CQR9Reply::RestLength(reply[1], reply[2]);
    const std::size_t total = CQR9Reply::kHeaderLength + rest;
    if (total > capacity)
      return EAnswer::None;
    if (rest > 0)
      if (const EAnswer got = ReadBytes(reply + CQR9Reply::kHeaderLength, rest, timeout); got != EAnswer::Good)
        return got;
    if (QR9Checksum(reply, total - 1) != reply[total - 1])
      return EAnswer::BadChecksum;
    // A sound frame from another reader is not the answer to this request.
    if (reply[0] != address)
      return EAnswer::None;
    *length = total;
    return EAnswer::Good;
  }

  // Result and address status of a checked answer.
  HRESULT TakeAnswer(BYTE address, bool statusKept, bool reset, const BYTE* reply)
  {
    const BYTE result = CQR9Reply::ResultByteOf(reply);
    if (result == QR9_RESULT_NOTAUTHORIZED || result == QR9_RESULT_TIMEOUT) {
      const HRESULT hr = CQR9Reply::ResultFromByte(result);
      if (statusKept)
        m_hrAddressStatus[address] = hr;
      return hr;
    }
    HRESULT status = S_OK;
    if (!reset && result != QR9_RESULT_OK)
      status = CQR9Reply::ResultFromByte(result);
    m_hrAddressStatus[address] = status;
    return status;
  }
};
