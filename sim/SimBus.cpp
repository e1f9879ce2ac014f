#include "SimBus.h"

#include "SimProtocol.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"
#include "platform/serial/Serial.h"
#include "platform/registry/SettingsRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace quarn::sim {

namespace {
// Bytes of one frame arrive together; a frame still incomplete after this gap is cut off.
constexpr int kFrameGapMs = 20;
// A pseudo-terminal hands written bytes to its other end on a kernel worker: on a loaded
// machine an answer can take a while to become readable after its write returned, and a
// request a while to reach the bus. A write of this process's ports later than the bus's last
// read counts as on its way for this long (it may have gone to another port).
constexpr std::uint64_t kHandOverNs = 300'000'000;

// The monotonic clock in nanoseconds (real time: the line's pace is not virtual).
std::uint64_t MonotonicNs()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// Sleeps until the absolute monotonic time deadlineNs.
void SleepUntilNs(std::uint64_t deadlineNs)
{
  timespec due{};
  due.tv_sec = static_cast<time_t>(deadlineNs / 1000000000ull);
  due.tv_nsec = static_cast<long>(deadlineNs % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

DWORD SpeedOf(speed_t code)
{
  switch (code) {
  case B1200:
    return 1200;
  case B2400:
    return 2400;
  case B4800:
    return 4800;
  case B9600:
    return 9600;
  case B19200:
    return 19200;
  case B38400:
    return 38400;
  case B57600:
    return 57600;
  case B115200:
    return 115200;
  default:
    return 0;
  }
}
}  // namespace

CSimBus::CSimBus() = default;

CSimBus::~CSimBus()
{
  Stop();
}

HRESULT CSimBus::Start()
{
  if (m_thread.joinable())
    return S_FALSE;
  char name[256] = {};
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
    return E_FAIL;
  m_slavePath = name;
  // Raw both ways until the PC side sets its own line: nothing is echoed or translated.
  termios settings{};
  if (tcgetattr(m_slave, &settings) == 0) {
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    tcsetattr(m_slave, TCSANOW, &settings);
  }
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  if (pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    Stop();
    return E_FAIL;
  }
  m_thread = std::thread([this] { Run(); });
  m_peer = quarn::platform::AddSerialPeer([this] { return Working(); });
  return S_OK;
}

bool CSimBus::Working() const
{
  if (m_working.load())
    return true;
  const std::uint64_t now = MonotonicNs();
  const std::uint64_t answered = m_answeredNs.load();
  if (answered && now - answered < kHandOverNs)
    return true;
  return RequestOnItsWay(now);
}

bool CSimBus::RequestOnItsWay(std::uint64_t nowNs) const
{
  const std::uint64_t requested = quarn::platform::LastSerialWriteUs();
  if (requested > m_readUs.load() && nowNs / 1000u - requested < kHandOverNs / 1000u)
    return true;
  int unread = 0;
  return ioctl(m_master, FIONREAD, &unread) == 0 && unread > 0;
}

bool CSimBus::Idle() const
{
  return !m_taking.load() && !RequestOnItsWay(MonotonicNs());
}

void CSimBus::Stop()
{
  if (m_peer) {
    quarn::platform::RemoveSerialPeer(m_peer);
    m_peer = 0;
  }
  if (m_thread.joinable()) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(m_stop[1], &c, 1);
    m_thread.join();
  }
  for (int* fd : {&m_master, &m_slave, &m_stop[0], &m_stop[1]}) {
    if (*fd >= 0)
      ::close(*fd);
    *fd = -1;
  }
}

HRESULT CSimBus::MapComPort(int port, const std::string& linkPath)
{
  if (port < 1 || port > 255 || m_slavePath.empty() || linkPath.empty() || linkPath[0] != '/')
    return E_INVALIDARG;
  std::error_code error;
  std::filesystem::remove(linkPath, error);
  std::filesystem::create_symlink(m_slavePath, linkPath, error);
  if (error)
    return E_FAIL;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kPortsKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  const std::u16string value = quarn::platform::Utf8ToUtf16(linkPath);
  const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
  status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

void CSimBus::AddReader(BYTE address)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_readers[address] = std::make_unique<CSimReader>(address);
}

void CSimBus::RemoveReader(BYTE address)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_readers.erase(address);
}

bool CSimBus::Update(BYTE address, const std::function<void(CSimReader&)>& change)
{
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_readers.find(address);
  if (it == m_readers.end())
    return false;
  change(*it->second);
  return true;
}

void CSimBus::SetLineSpeed(DWORD baudRate)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_dwLineSpeed = baudRate;
}

void CSimBus::SetPacing(bool pacing)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_fPacing = pacing;
}

std::uint64_t CSimBus::ByteTimeNs() const
{
  termios settings{};
  if (!m_fPacing || tcgetattr(m_master, &settings) != 0)
    return 0;
  const DWORD speed = SpeedOf(cfgetospeed(&settings));
  if (speed == 0)
    return 0;
  const std::uint64_t bits = (settings.c_cflag & CSTOPB) ? 11 : 10;
  return bits * 1000000000ull / speed;
}

void CSimBus::InjectFault(BYTE address, const SimFault& fault)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults[address].push_back(fault);
}

void CSimBus::ClearFaults()
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults.clear();
}

std::vector<SimFrameRecord> CSimBus::Frames() const
{
  // A frame is logged once its answer is out, so a caller may hold the answer before the
  // frame: the frame the bus works on is waited for (bounded, should the line never rest).
  std::unique_lock<std::mutex> guard(m_lock);
  const std::size_t known = m_frames.size();
  for (int i = 0; i < 2000 && m_frames.size() == known && !Idle(); ++i) {
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    guard.lock();
  }
  return m_frames;
}

void CSimBus::ClearFrames()
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_frames.clear();
}

bool CSimBus::WaitIdle(DWORD timeoutMs) const
{
  const std::uint64_t end = MonotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  while (!Idle()) {
    if (MonotonicNs() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool CSimBus::WaitForFrames(std::size_t count, DWORD timeoutMs) const
{
  std::unique_lock<std::mutex> guard(m_lock);
  return m_logged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

void CSimBus::Log(SimFrameRecord record)
{
  record.timeNs = quarn::platform::Clock().NowNs();
  m_frames.push_back(std::move(record));
  m_logged.notify_all();
}

bool CSimBus::LineSpeedMatches() const
{
  if (m_dwLineSpeed == 0)
    return true;
  termios settings{};
  return tcgetattr(m_master, &settings) == 0 && SpeedOf(cfgetospeed(&settings)) == m_dwLineSpeed;
}

void CSimBus::Send(const std::vector<BYTE>& bytes, std::uint64_t byteNs, std::uint64_t startNs)
{
  std::size_t sent = 0;
  std::size_t paced = 0;  // bytes whose wire time has passed
  while (sent < bytes.size()) {
    // Paced: one byte per byte time, against absolute deadlines so sleeps do not add up.
    if (byteNs && paced <= sent) {
      SleepUntilNs(startNs + (sent + 1) * byteNs);
      paced = sent + 1;
    }
    const std::size_t chunk = byteNs ? 1 : bytes.size() - sent;
    const ssize_t n = ::write(m_master, bytes.data() + sent, chunk);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{m_master, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0)
        return;  // nobody takes the bytes: the answer is lost on the line
    } else {
      return;
    }
  }
  m_answeredNs = MonotonicNs();
}

std::vector<SimFault> CSimBus::TakeFaults(const SimRequest& request, bool beforeReader)
{
  std::vector<SimFault> taken;
  auto& faults = m_faults[request.address];
  for (auto it = faults.begin(); it != faults.end();) {
    const bool counts = (it->kind == SimFault::Refuse || it->kind == SimFault::Deaf) == beforeReader &&
                        (it->only < 0 || (it->only == SimFault::kPolls
                                              ? request.frameType == kFramePoll
                                              : request.frameType == kFrameCommand && request.code == it->only));
    if (it->running > 0) {
      // The rest of a run: whatever this answers, in the phase of the fault's kind.
      if ((it->kind == SimFault::Refuse || it->kind == SimFault::Deaf) == beforeReader) {
        --it->running;
        taken.push_back(*it);
        if (it->running == 0 && it->count == 0)
          it = faults.erase(it);
        else
          ++it;
      } else {
        ++it;
      }
      continue;
    }
    if (!counts) {
      ++it;
      continue;
    }
    if (it->after > 0) {
      --it->after;
      ++it;
      continue;
    }
    if (it->every > 1 && ++it->seen % it->every != 0) {
      ++it;
      continue;
    }
    taken.push_back(*it);
    if (it->thenAny) {
      it->only = -1;
      it->every = 0;
    }
    it->running = it->run - 1;
    if (it->count > 0 && --it->count == 0 && it->running <= 0)
      it = faults.erase(it);
    else
      ++it;
  }
  return taken;
}

// Called with the lock held; answers outside it.
void CSimBus::Serve(const SimRequest& request, SimFrameRecord& record, std::uint64_t arrivalNs)
{
  m_answeredNs = 0;  // a new request means the last answer was taken or given up on
  // Paced, the request occupies the line from its first byte's arrival (or the end of what the
  // line carried before) for its wire time, heard or not.
  const std::uint64_t byteNs = ByteTimeNs();
  const std::uint64_t heardNs = std::max(arrivalNs, m_lineFreeNs) + byteNs * record.bytes.size();
  if (byteNs)
    m_lineFreeNs = heardNs;
  record.heard = LineSpeedMatches();
  const auto reader = m_readers.find(request.address);
  if (!record.heard || reader == m_readers.end())
    return;
  // Each reader hears only the line it is set to: the speed and stop bits the PC side set
  // show in the master's termios (data bits and parity do not).
  if (reader->second->lineSpeed != 0) {
    termios settings{};
    const bool known = tcgetattr(m_master, &settings) == 0;
    if (!known || !reader->second->Hears(SpeedOf(cfgetospeed(&settings)), (settings.c_cflag & CSTOPB) != 0)) {
      record.heard = false;
      return;
    }
  }
  CSimReader* model = reader->second.get();
  std::vector<BYTE> answer;
  const std::vector<SimFault> before = TakeFaults(request, true);
  if (before.empty())
    answer = model->Answer(request);
  else if (before.front().kind == SimFault::Refuse)
    answer = model->Refusal(request);
  // A reader that took a new bus address (at a restart) is found there from now on. Choice:
  // an address held by another reader is not taken.
  if (reader->second->address != request.address) {
    if (m_readers.count(reader->second->address) == 0) {
      auto moved = std::move(reader->second);
      m_readers.erase(reader);
      const BYTE to = moved->address;
      m_readers[to] = std::move(moved);
    } else {
      reader->second->address = request.address;
    }
  }
  if (answer.empty())
    return;

  DWORD delayMs = 0;
  std::vector<BYTE> noise;
  for (const SimFault& fault : TakeFaults(request, false)) {
    // An answer a fault took away (silence, a restart) stays away: the faults after it that
    // change an answer's bytes have nothing to change.
    const bool shapesBytes = fault.kind == SimFault::BadChecksum || fault.kind == SimFault::Result ||
                             fault.kind == SimFault::Replace;
    if (answer.empty() && shapesBytes)
      continue;
    switch (fault.kind) {
    case SimFault::Noise:
      noise.insert(noise.end(), fault.noise.begin(), fault.noise.end());
      break;
    case SimFault::BadChecksum:
      answer.back() ^= 0x5A;
      break;
    case SimFault::Silence:
      answer.clear();
      break;
    case SimFault::Replace:
      answer = fault.noise;
      break;
    case SimFault::Late:
      delayMs += fault.delayMs;
      break;
    case SimFault::Result:
      if (answer.size() > CSimReader::kAnswerDataIndex && answer[1] == kAnswerData) {
        answer[CSimReader::kAnswerResultIndex] = fault.result;
        answer.back() = Checksum(answer.data(), answer.size() - 1);
      }
      break;
    case SimFault::Restart:
      model->Restart();
      answer.clear();
      break;
    case SimFault::RestartUnseen: {
      const DWORD bootMs = model->bootMs;
      const DWORD windowMs = model->bootloaderWindowMs;
      model->bootMs = model->bootloaderWindowMs = 0;
      model->Restart();
      model->bootMs = bootMs;
      model->bootloaderWindowMs = windowMs;
      break;
    }
    case SimFault::Refuse:
    case SimFault::Deaf:
      break;
    }
  }
  if (answer.empty())
    return;
  noise.insert(noise.end(), answer.begin(), answer.end());
  record.answer = noise;

  // The reader answers once it has heard the request (and any delay a test asked for).
  const std::uint64_t startNs = (byteNs ? heardNs : MonotonicNs()) + static_cast<std::uint64_t>(delayMs) * 1000000u;
  if (byteNs)
    m_lineFreeNs = startNs + byteNs * noise.size();
  m_lock.unlock();
  if (delayMs) {
    // A late answer on purpose: the reads wait on their own time-outs meanwhile.
    m_working = false;
    SleepUntilNs(startNs);
    m_working = true;
  }
  Send(noise, byteNs, startNs);
  m_lock.lock();
}

void CSimBus::TakeBytes(std::vector<BYTE>& pending, bool cutOff, std::uint64_t arrivalNs)
{
  std::size_t start = 0;
  SimFrameRecord broken;
  broken.broken = true;
  auto flushBroken = [&] {
    if (!broken.bytes.empty()) {
      Log(broken);
      broken.bytes.clear();
    }
  };
  std::unique_lock<std::mutex> guard(m_lock);
  while (start < pending.size()) {
    SimRequest request;
    std::size_t consumed = 0;
    const auto result = CSimFrameDecoder::Decode(pending.data() + start, pending.size() - start, &request, &consumed);
    if (result == CSimFrameDecoder::ENeedMore)
      break;
    if (result == CSimFrameDecoder::EBroken) {
      broken.bytes.insert(broken.bytes.end(), pending.begin() + static_cast<long>(start),
                          pending.begin() + static_cast<long>(start + consumed));
      start += consumed;
      continue;
    }
    flushBroken();
    SimFrameRecord record;
    record.bytes.assign(pending.begin() + static_cast<long>(start),
                        pending.begin() + static_cast<long>(start + consumed));
    record.request = request;
    start += consumed;
    Serve(request, record, arrivalNs);
    Log(std::move(record));
  }
  if (cutOff && start < pending.size()) {
    broken.bytes.insert(broken.bytes.end(), pending.begin() + static_cast<long>(start), pending.end());
    start = pending.size();
  }
  flushBroken();
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(start));
}

void CSimBus::Run()
{
  // Paced bytes keep their deadlines to within a wake-up's latency.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<BYTE> pending;
  std::uint64_t arrivalNs = 0;  // when the first pending byte arrived
  BYTE chunk[512];
  for (;;) {
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    const int ready = poll(fds, 2, pending.empty() ? -1 : kFrameGapMs);
    if (ready < 0 && errno != EINTR)
      return;
    if (fds[1].revents)
      return;
    if (ready == 0) {
      TakeBytes(pending, true, arrivalNs);  // a frame that stopped half-way
      m_working = false;
      m_taking = false;
      continue;
    }
    if (fds[0].revents & POLLIN) {
      m_working = true;
      m_taking = true;
      const ssize_t n = ::read(m_master, chunk, sizeof chunk);
      if (n > 0) {
        m_readUs = MonotonicNs() / 1000u;
        if (pending.empty())
          arrivalNs = MonotonicNs();
        pending.insert(pending.end(), chunk, chunk + n);
        TakeBytes(pending, false, arrivalNs);
      }
      m_working = !pending.empty();
      m_taking = !pending.empty();
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Cannot happen while the bus keeps its own slave end open; do not spin if it does.
      std::this_thread::sleep_for(std::chrono::milliseconds(kFrameGapMs));
    }
  }
}

}  // namespace quarn::sim
