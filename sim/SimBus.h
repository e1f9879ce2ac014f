// A bus of simulated readers on the far end of a pseudo-terminal.
//
// The PC side opens the pseudo-terminal's slave end like a serial port; the bus reads the
// master end on its own thread, cuts the bytes into request frames, logs every frame with
// its time (on the injectable clock), hands each to the reader at its address and writes the
// reader's answer back, shaped by the faults a test injected. An address without a reader
// stays silent.
#pragma once

#include "SimReader.h"

#include "platform/base/Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::sim {

struct SimFault {
  enum Kind {
    Noise,        // the bytes of `noise` go out before the answer
    BadChecksum,  // the answer's checksum is wrong
    Silence,      // no answer at all
    Late,         // the answer goes out `delayMs` (real time) late
    Result,       // a data answer carries `result` as its result byte
    Replace,      // the bytes of `noise` go out in place of the answer
    Restart,      // the reader restarts (a power dip) instead of answering
    Refuse,       // the reader refuses the request as not authorised, without carrying it out
    Deaf,         // the reader does not hear the request (noise on the line): no answer, nothing done
    // The reader answers, then restarts and is back before the next request: a restart the line
    // does not show, only the cursors it reset (SimReadings) do.
    RestartUnseen,
  };
  Kind kind = Silence;
  int count = 1;  // answers it shapes; -1 = every answer until cleared
  int after = 0;  // answers it lets pass unshaped before it starts
  // With every > 1 it shapes only one answer in every `every` it counts (the last of each
  // run), so count -1 and every 200 lose one answer in 200 for as long as it stays.
  int every = 0;
  int seen = 0;  // answers counted towards `every`
  // The answers it counts and shapes: -1 every answer, a command code the answers to that
  // command, kPolls the answers to polls.
  static constexpr int kPolls = 0x100;
  int only = -1;
  // Once it shaped its first answer it shapes every answer that follows, whatever it answers,
  // until its count is used up (a reader silent for a request and the polls after it).
  bool thenAny = false;
  // Each time it strikes it shapes this many answers in a row, whatever they answer (with
  // every: a reader silent for a request and its polls, one request in N); the run counts as
  // one towards `count`.
  int run = 1;
  int running = 0;  // answers of the run still to shape
  std::vector<BYTE> noise;
  DWORD delayMs = 0;
  BYTE result = 0;
};

struct SimFrameRecord {
  std::uint64_t timeNs = 0;  // when it was complete, on the injectable clock
  std::vector<BYTE> bytes;
  bool broken = false;       // bytes that formed no frame (bad checksum, unknown type, cut off)
  bool heard = true;         // false when the line ran at another speed than the bus
  SimRequest request;        // the decoded frame (when not broken)
  std::vector<BYTE> answer;  // the bytes sent back, noise included; empty when none
};

class CSimBus {
public:
  CSimBus();
  ~CSimBus();
  CSimBus(const CSimBus&) = delete;
  CSimBus& operator=(const CSimBus&) = delete;

  // Opens the pseudo-terminal and starts serving it. S_OK, or E_FAIL with errno kept.
  HRESULT Start();
  void Stop();
  // The slave end's path (/dev/pts/N) once started.
  const std::string& SlavePath() const { return m_slavePath; }
  // The master end (for tests that look at the line from the far side).
  int MasterFd() const { return m_master; }

  // Makes COM port n open this bus: a symlink at linkPath to the slave end, and the
  // machine-wide port setting for COMn naming the link.
  HRESULT MapComPort(int port, const std::string& linkPath);

  // Readers. The model is changed under the bus's lock, inside Update.
  void AddReader(BYTE address);
  void RemoveReader(BYTE address);
  bool Update(BYTE address, const std::function<void(CSimReader&)>& change);

  // Only a line set to this speed is understood (0 = any speed).
  void SetLineSpeed(DWORD baudRate);
  // Paces the line like a real one at the speed and stop bits the PC side set (no parity
  // assumed: 1 start, 8 data, 1 or 2 stop bits per byte), in real time: a request is heard
  // once its last byte would have crossed the line, counted from its first byte's arrival, and
  // the answer goes out byte by byte, each when its wire time has passed. Deadlines are
  // absolute, so the delays of one wake-up do not add up over a frame.
  void SetPacing(bool pacing);

  void InjectFault(BYTE address, const SimFault& fault);
  void ClearFaults();

  // The frames logged, with the one the bus takes now once it is done (at rest, at once).
  std::vector<SimFrameRecord> Frames() const;
  void ClearFrames();
  // Waits (real time) until at least count frames are logged.
  bool WaitForFrames(std::size_t count, DWORD timeoutMs) const;
  // Waits (real time) until the bus is at rest: every byte this process's ports sent it is
  // read, and the frames they form are answered and logged (a late answer included). Once a
  // caller's exchanges are over, the log then holds all of them. False after timeoutMs (by
  // default a bound against a hang only).
  bool WaitIdle(DWORD timeoutMs = 60000) const;

private:
  void Run();
  // arrivalNs: when the first of the pending bytes arrived (monotonic clock, real time).
  void TakeBytes(std::vector<BYTE>& pending, bool cutOff, std::uint64_t arrivalNs);
  void Serve(const SimRequest& request, SimFrameRecord& record, std::uint64_t arrivalNs);
  // The faults that count this request and shape it now (those that keep the request from the
  // reader, or those that shape its answer), in the order they were injected; each one counts
  // the request and is dropped once its count is used up.
  std::vector<SimFault> TakeFaults(const SimRequest& request, bool beforeReader);
  bool LineSpeedMatches() const;
  void Log(SimFrameRecord record);
  // Writes the bytes; paced, byte i leaves once startNs + (i + 1) * byteNs has passed.
  void Send(const std::vector<BYTE>& bytes, std::uint64_t byteNs = 0, std::uint64_t startNs = 0);
  // Wire time of one byte at the line's current speed; 0 when pacing is off or unknown.
  std::uint64_t ByteTimeNs() const;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_logged;
  std::map<BYTE, std::unique_ptr<CSimReader>> m_readers;
  std::map<BYTE, std::deque<SimFault>> m_faults;
  std::vector<SimFrameRecord> m_frames;
  DWORD m_dwLineSpeed = 0;
  bool m_fPacing = false;
  std::uint64_t m_lineFreeNs = 0;  // paced: when the line's last transmission ends

  // Whether the bus works on bytes it was sent (read, decoded or answered; not while it
  // holds an answer back as a Late fault asks, and for a moment after an answer was written):
  // the serial layer's reads wait on it.
  bool Working() const;
  // Whether bytes sent to the bus are unread or on their way to it.
  bool RequestOnItsWay(std::uint64_t nowNs) const;
  // Whether every byte sent to the bus is taken (for WaitIdle).
  bool Idle() const;
  std::atomic<bool> m_working{false};
  std::atomic<bool> m_taking{false};           // bytes read and not yet logged as frames (a late answer too)
  std::atomic<std::uint64_t> m_answeredNs{0};  // when the last answer was written
  std::atomic<std::uint64_t> m_readUs{0};      // when the bus last read bytes it was sent
  int m_peer = 0;

  int m_master = -1;
  int m_slave = -1;  // kept open so the line never hangs up between users
  int m_stop[2] = {-1, -1};
  std::string m_slavePath;
  std::thread m_thread;
};

}  // namespace quarn::sim
