// A serial port in the manner of a Win32 communications device, on termios.
//
// Every operation records its result (0, a Win32 error code, or E_INVALIDARG for a bad mode)
// in the last-error field and returns it. Reads and writes end after a caller-given time
// with ERROR_TIMEOUT (1460) and leave nothing pending.
//
// Ports are named "\\.\COMn" (or "COMn"), n from 1 to 255. COMn opens the device that the
// machine-wide setting HKLM "Software\Tarvelo\Quarn\Ports", value "COMn" (REG_SZ, an absolute
// path such as /dev/serial/by-id/...) names, else /dev/ttyS{n-1}; a machine store that cannot
// be read fails the open with its error instead. The device is opened
// exclusively: TIOCEXCL keeps other users out and an advisory lock (flock) keeps out a second
// opener even when it runs as root, which TIOCEXCL does not.
#pragma once

#include "platform/base/Types.h"

#include <atomic>
#include <functional>
#include <string>

struct termios;

namespace quarn::platform {
// A peer in this process on the far end of a pseudo-terminal (the tests' simulated readers)
// tells whether it still works on bytes it was sent. While one does, a read or an event wait
// whose time-out ran out waits on (for at most half a minute more): an answer that a loaded
// machine's scheduler delayed is not taken for a silent reader. The product has no peers.
int AddSerialPeer(std::function<bool()> working);
void RemoveSerialPeer(int id);
// When a port of this process last took bytes to send (CLOCK_MONOTONIC, microseconds): a
// peer counts bytes written after its last read as bytes on their way to it.
std::uint64_t LastSerialWriteUs();
}  // namespace quarn::platform

constexpr DWORD ERROR_ALREADY_INITIALIZED = 1247;

// An overlapped record. Operations here complete before they return: an operation given a
// caller's record fills Internal (its result) and InternalHigh (the bytes moved) and
// signals hEvent when it is an event of the base layer.
struct OVERLAPPED {
  ULONG_PTR Internal = 0;
  ULONG_PTR InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;

// Port events.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

// Line errors.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// Purge flags.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// Parity and stop-bit codes of Configure.
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

class CSerial {
public:
  enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };
  enum EReadMode { EReadTimeout = 0, EReadBlocking = 1 };

  CSerial() = default;
  virtual ~CSerial();
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;

  virtual LONG Open(LPCWSTR device, DWORD inQueue = 0, DWORD outQueue = 0);
  virtual LONG Close();
  virtual LONG Configure(DWORD baudRate, BYTE dataBits, DWORD parity, BYTE stopBits);
  virtual LONG SetEventCharacter(BYTE character, bool watch = true);
  virtual LONG SetEventMask(DWORD mask);
  virtual LONG WaitForEvent(LPOVERLAPPED overlapped = nullptr, DWORD timeout = INFINITE);
  virtual LONG SetHandshake(DWORD mode);
  virtual LONG SetReadMode(DWORD mode);
  virtual LONG GetBaudrate();
  virtual LONG GetDataBits();
  virtual LONG GetParity();
  virtual LONG GetStopBits();
  virtual LONG GetHandshake();
  virtual DWORD GetEventMask();
  virtual BYTE GetEventCharacter();
  virtual LONG WriteText(LPCSTR text, DWORD* written = nullptr, LPOVERLAPPED overlapped = nullptr,
                         DWORD timeout = INFINITE);
  virtual LONG Write(const void* data, DWORD count, DWORD* written = nullptr, LPOVERLAPPED overlapped = nullptr,
                     DWORD timeout = INFINITE);
  virtual LONG Read(void* buffer, DWORD count, DWORD* read = nullptr, LPOVERLAPPED overlapped = nullptr,
                    DWORD timeout = INFINITE);

  // PURGE_TX/RXCLEAR, with PURGE_TX/RXABORT too when abort is set.
  LONG Purge(bool abort = false);
  // Clears and returns the CE_ bits of the errors the line saw since the last call; 0 when
  // the device cannot tell.
  DWORD GetLineErrors();
  bool IsCtsOn();
  bool IsDsrOn();
  bool IsRingOn();
  bool IsRlsdOn();

  // Safe from any thread: an exchange checks it before taking the bus lock while another
  // thread's lost-port handling may close the device.
  bool IsOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
  LONG GetLastError() const { return static_cast<LONG>(m_dwLastError); }

  // 0 available, 1 no such port, 2 in use, -1 any other failure.
  static LONG GetPortState(LPCWSTR device);

  // The device path a port name stands for; empty for a name that is no port
  // (*error ERROR_FILE_NOT_FOUND) or when the machine store that maps ports cannot be read
  // (*error ERROR_BADDB for a corrupt store, ERROR_CANTREAD for one the caller may not read,
  // else the store's error). Only a missing setting
  // falls back to /dev/ttyS{n-1}.
  static std::string ResolveDevice(LPCWSTR device, DWORD* error = nullptr);
  // Writes a line format into a termios structure as Configure does (raw 8-bit bytes,
  // speed, CSIZE, parity with PARENB/PARODD/CMSPAR and the check flag INPCK, CSTOPB).
  // 0, or ERROR_INVALID_PARAMETER for a speed or format the line cannot take.
  static DWORD BuildLineSettings(termios& settings, DWORD baudRate, BYTE dataBits, DWORD parity, BYTE stopBits);

protected:
  LONG SetResult(DWORD result)
  {
    m_dwLastError = result;
    return static_cast<LONG>(result);
  }

private:
  // Opens and locks the device; 0 or a Win32 error. *fd receives the descriptor.
  static DWORD OpenDevice(LPCWSTR device, int* fd);
  bool GetSettings(termios& settings);
  bool GetModemBit(int bit);
  DWORD Transfer(bool write, BYTE* data, DWORD count, DWORD* moved, DWORD timeout);
  LONG Complete(DWORD result, DWORD moved, DWORD* count, LPOVERLAPPED overlapped);

  DWORD m_dwLastError = 0;
  std::atomic<int> m_fd{-1};
  DWORD m_dwLastEvent = 0;
  DWORD m_dwEventMask = 0;
  DWORD m_dwReadMode = EReadTimeout;
  BYTE m_bEventChar = 0;
  struct LineCounts {
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
  } m_counts;
};
