// The RS-485 turnaround over a serial port: after the port has received, the next
// transmission waits until the turnaround time has passed since the end of that reception,
// so that the answering device has released the bus before the PC drives it.
//
// The gap is about a millisecond, below the resolution of a sleep, so the wait spins on the
// high-resolution counter (the injectable clock); only the first write after a read spins.
#pragma once

#include "platform/base/Time.h"
#include "platform/serial/Serial.h"

template <class TSerial>
class CSerial485Impl : public TSerial {
public:
  enum ELineState { ELineIdle = 0, ELineReceived = 1, ELineTransmitting = 2 };

  CSerial485Impl() { SetTurnaround(1000); }

  LONG WriteText(LPCSTR text, DWORD* written = nullptr, LPOVERLAPPED overlapped = nullptr,
                 DWORD timeout = INFINITE) override
  {
    BeforeWrite();
    return TSerial::WriteText(text, written, overlapped, timeout);
  }

  LONG Write(const void* data, DWORD count, DWORD* written = nullptr, LPOVERLAPPED overlapped = nullptr,
             DWORD timeout = INFINITE) override
  {
    BeforeWrite();
    return TSerial::Write(data, count, written, overlapped, timeout);
  }

  // The deadline is set after every read, whether it succeeded, timed out or failed.
  LONG Read(void* buffer, DWORD count, DWORD* read = nullptr, LPOVERLAPPED overlapped = nullptr,
            DWORD timeout = INFINITE) override
  {
    m_lLineState = ELineReceived;
    const LONG result = TSerial::Read(buffer, count, read, overlapped, timeout);
    LARGE_INTEGER now{};
    if (QueryPerformanceCounter(&now))
      m_llDeadline = now.QuadPart + m_llTurnaroundTicks;
    return result;
  }

  virtual LONG GetTurnaround(DWORD* microseconds)
  {
    if (microseconds)
      *microseconds = m_dwTurnaround;
    return 0;
  }

  virtual LONG SetTurnaround(DWORD microseconds)
  {
    m_dwTurnaround = microseconds;
    LARGE_INTEGER frequency{};
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
      m_llTurnaroundTicks = static_cast<LONGLONG>(static_cast<ULONGLONG>(microseconds) *
                                                  static_cast<ULONGLONG>(frequency.QuadPart) / 1000000u);
    else
      m_llTurnaroundTicks = 0;
    return 0;
  }

  LONG GetLineState() const { return m_lLineState; }

private:
  void BeforeWrite()
  {
    if (m_lLineState != ELineReceived)
      return;
    WaitTurnaround();
    m_lLineState = ELineTransmitting;
  }

  void WaitTurnaround()
  {
    if (m_llDeadline > 0) {
      LARGE_INTEGER now{};
      while (QueryPerformanceCounter(&now) && now.QuadPart < m_llDeadline) {
      }
    }
    m_llDeadline = 0;
  }

  LONG m_lLineState = ELineIdle;
  DWORD m_dwTurnaround = 0;
  LONGLONG m_llTurnaroundTicks = 0;
  LONGLONG m_llDeadline = 0;
};

class CSerial485 : public CSerial485Impl<CSerial> {};
