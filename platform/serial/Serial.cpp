/*
 * Drives a tty through termios, poll and ioctl while answering in Win32 error codes. A port name
 * is resolved to a device path, opened non-blocking, locked and put into raw mode; reads and
 * writes then share one transfer loop that sleeps in poll between attempts. Line settings are not
 * cached: getters and setters ask the driver for its present termios, while the event mask, event
 * character, read mode and line-error counts live in the object. Open has to succeed first, since
 * a closed port yields an invalid-handle error or a neutral value such as 0 or false. The last
 * write time and the list of peers are shared by the whole process.
 */
#include "Serial.h"

#include "platform/base/Sync.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// E_INVALIDARG is a signed HRESULT. The cast lets it travel through SetResult, whose LONG return
// gives back the same negative value.
constexpr DWORD kInvalidArg = static_cast<DWORD>(E_INVALIDARG);

// Pairs a plain bit rate with its termios constant, because the B constants are codes and cannot
// be computed from the rate.
struct SpeedCode {
  DWORD rate;
  speed_t code;
};
// Searched in both directions: BuildLineSettings goes from rate to code, GetBaudrate from code to
// rate. A rate missing here can neither be set nor read back. Zero is absent, so the termios
// hang-up speed is refused as well.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

// Folds errno values into the few codes that callers tell apart. EWOULDBLOCK is what a
// non-blocking flock gives when another opener holds the lock, so it counts as a port in use, as
// EBUSY does.
DWORD ErrorFromErrno(int error)
{
  switch (error) {
  case ENOENT:
  case ENODEV:
  case ENXIO:
  case ENOTDIR:
  case ENOTTY:
  case ELOOP:
    return ERROR_FILE_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EBUSY:
  case EWOULDBLOCK:
    return ERROR_ACCESS_DENIED;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  default:
    return ERROR_GEN_FAILURE;
  }
}

// Microseconds on the monotonic clock: a time-out counted in whole milliseconds from a
// truncated start would end up to a millisecond early.
std::uint64_t MonotonicUs()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Both parts are widened before the arithmetic. For example, 2 s and 345,678 ns give 2,000,345.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// The milliseconds left of `timeout` after `elapsedUs`, rounded up; 0 when it has run out.
std::uint64_t MsLeft(DWORD timeout, std::uint64_t elapsedUs)
{
  // Widened before multiplying: a 32-bit product would wrap from 4,294,968 ms on, which is about
  // 71 minutes.
  const std::uint64_t total = static_cast<std::uint64_t>(timeout) * 1000u;
  // The comparison comes first so that the unsigned subtraction cannot wrap. With a time-out of 5
  // ms and 4200 us gone, 800 us remain and (800 + 999) / 1000 gives 1 ms, not 0.
  return elapsedUs >= total ? 0 : (total - elapsedUs + 999u) / 1000u;
}

// Stamped by Transfer after each write that moved bytes, on any port of the process; 0 until the
// first one. It is atomic because ports may write from different threads.
std::atomic<std::uint64_t> g_lastWriteUs{0};
// Guards the peer map and the id counter. WaitOnPeer runs the callbacks while holding it, so a
// callback must not add or remove peers: the mutex is not recursive.
std::mutex g_peerLock;
std::map<int, std::function<bool()>> g_peers;
int g_nextPeer = 0;
constexpr std::uint64_t kPeerHangUs = 30'000'000;  // bounds the wait on a working peer

// After a time-out ran out, `elapsedUs` after the wait began: the milliseconds to wait on
// because a peer in this process still works on its bytes, else 0.
int WaitOnPeer(DWORD timeout, std::uint64_t elapsedUs)
{
  // With a time-out of 1000 ms the answer is 0 from 31,000,000 us on, even if a peer still claims
  // to be working.
  if (elapsedUs >= static_cast<std::uint64_t>(timeout) * 1000u + kPeerHangUs)
    return 0;
  std::lock_guard<std::mutex> lock(g_peerLock);
  // Peers are not tied to a port, so one busy peer prolongs a wait on any port. The short 5 ms
  // step makes the caller come back and ask again soon.
  for (const auto& peer : g_peers)
    if (peer.second())
      return 5;
  return 0;
}

// The port number of "\\.\COMn" or "COMn" (1 to 255), else 0.
int PortNumber(std::u16string_view name)
{
  if (name.substr(0, 4) == u"\\\\.\\")
    name.remove_prefix(4);
  // Setting bit 0x20 folds ASCII capitals to small letters, so "com3" and "COM3" both match. The
  // length test guarantees at least one character after the prefix, which the check of name[0]
  // below relies on.
  if (name.size() < 4 || (name[0] | 0x20) != u'c' || (name[1] | 0x20) != u'o' || (name[2] | 0x20) != u'm')
    return 0;
  name.remove_prefix(3);
  // Three digits at most keep n below 1000, so it cannot overflow. Refusing a leading zero rules
  // out COM0 and stops COM01 from being a second name for COM1.
  if (name.size() > 3 || name[0] == u'0')
    return 0;
  int n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9')
      return 0;
    // For "COM12" n goes 0, 1, 12. "COM256" passes the digit checks and is turned down by the
    // range test below.
    n = n * 10 + (c - u'0');
  }
  return n <= 255 ? n : 0;
}

}  // namespace

CSerial::~CSerial()
{
  // A virtual call in a destructor runs this class's own Close, not an override, so a derived
  // class has to do its extra closing work in its own destructor.
  Close();
}

std::string CSerial::ResolveDevice(LPCWSTR device, DWORD* error)
{
  DWORD ignored = 0;
  // Gives the code below one place to write the outcome, whether or not the caller passed a
  // pointer.
  DWORD& result = error ? *error : ignored;
  // Preset for the returns that set no code of their own: a name that is no port, and a stored
  // value that is not an absolute path.
  result = ERROR_FILE_NOT_FOUND;
  const int port = device ? PortNumber(device) : 0;
  if (port == 0)
    return {};
  const std::u16string valueName = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kPortsKey, 0, KEY_READ, &key);
  DWORD type = 0;
  std::u16string path;
  if (status == ERROR_SUCCESS) {
    DWORD size = 0;
    // Asks for type and size only; the text is fetched by a second call once the buffer is large
    // enough.
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && type == REG_SZ && size >= sizeof(char16_t)) {
      // Registry sizes are in bytes. "/dev/ttyS0" stored with its terminator takes 22 bytes and
      // gives 11 characters, the last of which is trimmed below.
      path.resize(size / sizeof(char16_t));
      status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(path.data()), &size);
      path.resize(status == ERROR_SUCCESS ? size / sizeof(char16_t) : 0);
      // Stored terminators count towards the size. Left in, they would become part of the string
      // and defeat the empty check below.
      while (!path.empty() && path.back() == u'\0')
        path.pop_back();
    }
    RegCloseKey(key);
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    // Only a missing setting (no store, no key, no value) means the port's usual device.
    result = ERROR_SUCCESS;
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(port - 1);
  }
  if (status != ERROR_SUCCESS) {
    // A store that cannot be read is an error: guessing a device could send reader
    // frames to whatever sits there. A store the caller may not read is told apart from a
    // device in use.
    result = status == ERROR_ACCESS_DENIED ? ERROR_CANTREAD : static_cast<DWORD>(status);
    return {};
  }
  // A setting names the device by its absolute path; anything else is no port.
  if (type != REG_SZ || path.empty() || path[0] != u'/')
    return {};
  result = ERROR_SUCCESS;
  return quarn::platform::Utf16ToUtf8(path);
}

// Shared by Open and GetPortState. The caller owns a descriptor only on success; on any failure it
// is closed here and *fd stays -1.
DWORD CSerial::OpenDevice(LPCWSTR device, int* fd)
{
  *fd = -1;
  DWORD resolved = ERROR_SUCCESS;
  const std::string path = ResolveDevice(device, &resolved);
  if (resolved != ERROR_SUCCESS)
    return resolved;
  // O_NONBLOCK keeps open from waiting for a carrier and makes reads and writes return at once,
  // which Transfer depends on. O_NOCTTY stops the port from becoming the controlling terminal, and
  // O_CLOEXEC keeps started programs from inheriting the descriptor and, with it, the lock.
  const int handle = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0)
    return ErrorFromErrno(errno);
  DWORD result = ERROR_SUCCESS;
  // A setting may name an ordinary file or some other device; that counts as no such port.
  if (!isatty(handle))
    result = ERROR_FILE_NOT_FOUND;
  // TIOCEXCL alone does not stop a second opener that runs as root; the lock does.
  else if (flock(handle, LOCK_EX | LOCK_NB) != 0)
    result = ErrorFromErrno(errno);
  else if (ioctl(handle, TIOCEXCL) != 0)
    result = ErrorFromErrno(errno);
  // TIOCEXCL is the last step, so at most the lock has to be undone, and close does that. The
  // errno was translated before close could change it.
  if (result != ERROR_SUCCESS) {
    ::close(handle);
    return result;
  }
  *fd = handle;
  return ERROR_SUCCESS;
}

// Probes by really opening the port and letting it go again. A port that this process has open
// itself therefore also reports 2, since the lock belongs to the other open. A settings store the
// caller may not read ends in the default case, not as a port in use.
LONG CSerial::GetPortState(LPCWSTR device)
{
  int fd = -1;
  const DWORD result = OpenDevice(device, &fd);
  if (fd >= 0) {
    // The exclusive mark sits on the terminal, not on the descriptor. Without this it would
    // outlast the probe if something else still held the terminal open.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  switch (result) {
  case ERROR_SUCCESS:
    return 0;
  case ERROR_FILE_NOT_FOUND:
    return 1;
  case ERROR_ACCESS_DENIED:
    return 2;
  default:
    return -1;
  }
}

LONG CSerial::Open(LPCWSTR device, DWORD /*inQueue*/, DWORD /*outQueue*/)
{
  // The queue sizes stay as the driver has them.
  m_dwLastError = 0;
  // A port that is already open keeps its descriptor and settings; the caller has to close it
  // before opening another.
  if (IsOpen())
    return SetResult(ERROR_ALREADY_INITIALIZED);
  int fd = -1;
  const DWORD result = OpenDevice(device, &fd);
  if (result != ERROR_SUCCESS)
    return SetResult(result);
  m_fd = fd;
  // Raw 8-bit bytes, receiver on, modem control lines ignored; the speed stays.
  termios settings{};
  if (tcgetattr(m_fd, &settings) == 0) {
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // Without HUPCL the last close does not drop the modem control lines, so the attached device
    // sees no hang-up.
    settings.c_cflag &= ~HUPCL;
    // With VMIN and VTIME both 0 a read returns at once with what has arrived. A result of 0 then
    // means no data yet, not end of file; all waiting is done by poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(m_fd, TCSANOW, &settings);
  }
  // The zeroed counts are replaced at once by the driver's present totals; the differences that
  // the next call returns are dropped on purpose.
  m_counts = {};
  GetLineErrors();  // start counting line errors from now
  // Mask and read mode are set on each open, so choices made during an earlier open do not carry
  // over.
  SetEventMask(EV_RXCHAR | EV_BREAK | EV_ERR);
  SetReadMode(EReadTimeout);
  return SetResult(ERROR_SUCCESS);
}

// Calling it on a closed port is harmless and also returns 0. The last error is left as it was.
LONG CSerial::Close()
{
  if (IsOpen()) {
    // Has to come before close, as it needs the descriptor; the mark belongs to the terminal and
    // could otherwise remain while others hold it open.
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also releases the lock
    m_fd = -1;
  }
  return 0;
}

// On failure the reason is left in the last error, so callers can return that field or a plain -1.
bool CSerial::GetSettings(termios& settings)
{
  if (!IsOpen()) {
    SetResult(ERROR_INVALID_HANDLE);
    return false;
  }
  if (tcgetattr(m_fd, &settings) != 0) {
    SetResult(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// Checks all arguments before the first change, so a refused format leaves the structure
// untouched. It uses no port state, which lets it work on any termios.
DWORD CSerial::BuildLineSettings(termios& settings, DWORD baudRate, BYTE dataBits, DWORD parity, BYTE stopBits)
{
  speed_t speed = 0;
  bool known = false;
  for (const auto& s : kSpeeds) {
    if (s.rate == baudRate) {
      speed = s.code;
      known = true;
    }
  }
  tcflag_t size;
  switch (dataBits) {
  case 5:
    size = CS5;
    break;
  case 6:
    size = CS6;
    break;
  case 7:
    size = CS7;
    break;
  case 8:
    size = CS8;
    break;
  default:
    return ERROR_INVALID_PARAMETER;
  }
  tcflag_t parityFlags;
  switch (parity) {
  case NOPARITY:
    parityFlags = 0;
    break;
  case ODDPARITY:
    parityFlags = PARENB | PARODD;
    break;
  case EVENPARITY:
    parityFlags = PARENB;
    break;
  case MARKPARITY:
    // CMSPAR makes the parity bit constant: 1 together with PARODD (mark), 0 without it (space).
    parityFlags = PARENB | PARODD | CMSPAR;
    break;
  case SPACEPARITY:
    parityFlags = PARENB | CMSPAR;
    break;
  default:
    return ERROR_INVALID_PARAMETER;
  }
  // One and a half stop bits exist only with 5 data bits, where CSTOPB gives them.
  if (!known || stopBits > TWOSTOPBITS || (stopBits == ONE5STOPBITS && dataBits != 5) ||
      (stopBits == TWOSTOPBITS && dataBits == 5))
    return ERROR_INVALID_PARAMETER;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  // Only the format bits are replaced; CLOCAL, CREAD, flow control and the speed just set survive.
  // Seven data bits, even parity and two stop bits give CS7, PARENB and CSTOPB.
  settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | size | parityFlags |
                     (stopBits != ONESTOPBIT ? CSTOPB : 0);
  // The parity check is on exactly when there is parity; errors then read as 0 bytes
  // rather than being marked inside the data.
  settings.c_iflag &= ~(INPCK | PARMRK | IGNPAR | ISTRIP);
  // GetParity looks at this flag as well as PARENB, so the two have to change together.
  if (parity != NOPARITY)
    settings.c_iflag |= INPCK;
  return ERROR_SUCCESS;
}

// Starts from the driver's present settings, so the flow control chosen by SetHandshake is kept.
LONG CSerial::Configure(DWORD baudRate, BYTE dataBits, DWORD parity, BYTE stopBits)
{
  m_dwLastError = 0;
  termios settings{};
  if (!GetSettings(settings))
    return static_cast<LONG>(m_dwLastError);
  const DWORD result = BuildLineSettings(settings, baudRate, dataBits, parity, stopBits);
  if (result != ERROR_SUCCESS)
    return SetResult(result);
  // TCSANOW does not wait for output to drain: bytes still queued may go out in the new format.
  if (tcsetattr(m_fd, TCSANOW, &settings) != 0)
    return SetResult(ErrorFromErrno(errno));
  return SetResult(ERROR_SUCCESS);
}

LONG CSerial::SetEventCharacter(BYTE character, bool watch)
{
  m_dwLastError = 0;
  if (!IsOpen())
    return SetResult(ERROR_INVALID_HANDLE);
  // With watch false the mask is left alone; a bit set earlier is not removed.
  if (watch)
    SetEventMask(GetEventMask() | EV_RXFLAG);
  m_bEventChar = character;
  return SetResult(ERROR_SUCCESS);
}

LONG CSerial::SetEventMask(DWORD mask)
{
  m_dwLastError = 0;
  if (!IsOpen())
    return SetResult(ERROR_INVALID_HANDLE);
  m_dwEventMask = mask;
  return SetResult(ERROR_SUCCESS);
}

// Looks at the line state in slices of at most 10 ms, because a change in the error counters does
// not wake poll. The state is checked before the clock, so a time-out of 0 still gets one full
// look.
LONG CSerial::WaitForEvent(LPOVERLAPPED overlapped, DWORD timeout)
{
  m_dwLastError = 0;
  m_dwLastEvent = 0;
  if (!IsOpen())
    return Complete(ERROR_INVALID_HANDLE, 0, nullptr, overlapped);
  // Received characters and line errors are the events a tty can report without
  // consuming data.
  const std::uint64_t start = MonotonicUs();
  for (;;) {
    // Reading the errors also moves their baseline: what is picked up here no longer shows in a
    // later GetLineErrors.
    const DWORD errors = (m_dwEventMask & (EV_ERR | EV_BREAK)) ? GetLineErrors() : 0;
    if ((errors & CE_BREAK) && (m_dwEventMask & EV_BREAK))
      m_dwLastEvent |= EV_BREAK;
    // Framing, parity and both overrun errors share EV_ERR. A break seen in the same look is
    // reported beside it, not instead of it.
    if ((errors & ~CE_BREAK) && (m_dwEventMask & EV_ERR))
      m_dwLastEvent |= EV_ERR;
    int pending = 0;
    // FIONREAD counts the waiting bytes without taking them, so the event is reported again until
    // Read fetches them.
    if ((m_dwEventMask & EV_RXCHAR) && ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0)
      m_dwLastEvent |= EV_RXCHAR;
    if (m_dwLastEvent != 0)
      return Complete(ERROR_SUCCESS, 0, nullptr, overlapped);
    int wait = 10;
    if (timeout != INFINITE) {
      const std::uint64_t elapsed = MonotonicUs() - start;
      const std::uint64_t left = MsLeft(timeout, elapsed);
      const int onPeer = left == 0 ? WaitOnPeer(timeout, elapsed) : 0;
      if (left == 0 && onPeer == 0)
        return Complete(ERROR_TIMEOUT, 0, nullptr, overlapped);
      // The slice shrinks near the end: with a time-out of 3 ms and 1200 us gone, 2 ms are left
      // and the wait is 2, not 10.
      wait = left == 0 ? onPeer : static_cast<int>(std::min<std::uint64_t>(10, left));
    }
    pollfd p{m_fd, POLLIN, 0};
    poll(&p, 1, wait);
  }
}

namespace {
// Flow-control and modem-line settings of a handshake mode.
void ApplyHandshake(int fd, termios& settings, DWORD mode)
{
  // Both kinds of flow control are cleared first, so changing from one mode to the other leaves
  // nothing of the old one behind.
  settings.c_cflag &= ~CRTSCTS;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (mode == CSerial::EHandshakeHardware) {
    // CTS flow control; DTR and RTS raised (the line has no DSR flow control of its own).
    settings.c_cflag |= CRTSCTS;
    // The lines change at once, whereas the flags take effect only when the caller writes the
    // settings back.
    ioctl(fd, TIOCMBIS, &lines);
  } else {
    if (mode == CSerial::EHandshakeSoftware)
      settings.c_iflag |= IXON | IXOFF;
    // DTR and RTS control disabled: both lines low.
    ioctl(fd, TIOCMBIC, &lines);
  }
}
}  // namespace

LONG CSerial::SetHandshake(DWORD mode)
{
  m_dwLastError = 0;
  // The mode is unsigned, so one upper bound covers all bad values.
  if (mode > EHandshakeSoftware)
    return SetResult(kInvalidArg);
  termios settings{};
  if (!GetSettings(settings))
    return static_cast<LONG>(m_dwLastError);
  ApplyHandshake(m_fd, settings, mode);
  if (tcsetattr(m_fd, TCSANOW, &settings) != 0)
    return SetResult(ErrorFromErrno(errno));
  return SetResult(ERROR_SUCCESS);
}

LONG CSerial::SetReadMode(DWORD mode)
{
  m_dwLastError = 0;
  if (mode > EReadBlocking)
    return SetResult(kInvalidArg);
  if (!IsOpen())
    return SetResult(ERROR_INVALID_HANDLE);
  // Transfer reads the mode when it starts. EReadTimeout returns what has already arrived,
  // possibly nothing; EReadBlocking waits for the full count or the time-out.
  m_dwReadMode = mode;
  return SetResult(ERROR_SUCCESS);
}

LONG CSerial::GetBaudrate()
{
  termios settings{};
  if (!GetSettings(settings))
    return -1;
  const speed_t speed = cfgetospeed(&settings);
  for (const auto& s : kSpeeds) {
    if (s.code == speed)
      return static_cast<LONG>(s.rate);
  }
  // The driver runs at a speed outside the table. Unlike a failed query, this leaves the last
  // error unchanged.
  return -1;
}

LONG CSerial::GetDataBits()
{
  termios settings{};
  if (!GetSettings(settings))
    return -1;
  switch (settings.c_cflag & CSIZE) {
  case CS5:
    return 5;
  case CS6:
    return 6;
  case CS7:
    return 7;
  // CSIZE has four values, so what remains is CS8.
  default:
    return 8;
  }
}

LONG CSerial::GetParity()
{
  termios settings{};
  if (!GetSettings(settings))
    return -1;
  // Parity counts only when it is both generated and checked, as BuildLineSettings sets it.
  if (!(settings.c_iflag & INPCK) || !(settings.c_cflag & PARENB))
    return NOPARITY;
  const bool odd = settings.c_cflag & PARODD;
  if (settings.c_cflag & CMSPAR)
    return odd ? MARKPARITY : SPACEPARITY;
  return odd ? ODDPARITY : EVENPARITY;
}

LONG CSerial::GetStopBits()
{
  termios settings{};
  if (!GetSettings(settings))
    return -1;
  if (!(settings.c_cflag & CSTOPB))
    return ONESTOPBIT;
  // The same flag means one and a half stop bits with 5 data bits and two otherwise, mirroring
  // BuildLineSettings.
  return (settings.c_cflag & CSIZE) == CS5 ? ONE5STOPBITS : TWOSTOPBITS;
}

LONG CSerial::GetHandshake()
{
  termios settings{};
  if (!GetSettings(settings))
    return -1;
  if (settings.c_cflag & CRTSCTS)
    return EHandshakeHardware;
  // Software flow control needs both directions; IXON alone is reported as off.
  if ((settings.c_iflag & IXON) && (settings.c_iflag & IXOFF))
    return EHandshakeSoftware;
  return EHandshakeOff;
}

// A 0 can be an empty mask or a closed port; in the second case the last error is set to an
// invalid handle.
DWORD CSerial::GetEventMask()
{
  if (!IsOpen()) {
    SetResult(ERROR_INVALID_HANDLE);
    return 0;
  }
  return m_dwEventMask;
}

BYTE CSerial::GetEventCharacter()
{
  if (!IsOpen()) {
    SetResult(ERROR_INVALID_HANDLE);
    return 0;
  }
  return m_bEventChar;
}

// Common exit of reads, writes and event waits. The record is filled before the event is
// signalled, so a thread woken by it finds the final result and count.
LONG CSerial::Complete(DWORD result, DWORD moved, DWORD* count, LPOVERLAPPED overlapped)
{
  if (count)
    *count = moved;
  if (overlapped) {
    overlapped->Internal = result;
    overlapped->InternalHigh = moved;
    if (overlapped->hEvent)
      SetEvent(overlapped->hEvent);
  }
  return SetResult(result);
}

// Alternates between moving as many bytes as the driver takes and sleeping in poll until it is
// ready again. *moved is kept up to date on errors too; the callers decide whether that count is
// reported.
DWORD CSerial::Transfer(bool write, BYTE* data, DWORD count, DWORD* moved, DWORD timeout)
{
  *moved = 0;
  const std::uint64_t start = MonotonicUs();
  // A write goes for its full count in either mode; only reads may stop short.
  const bool wholeCount = write || m_dwReadMode == EReadBlocking;
  for (;;) {
    while (*moved < count) {
      // Resumes behind what was already moved: if 6 of 10 bytes go first, the next call offers the
      // 4 bytes from data + 6.
      const ssize_t n = write ? ::write(m_fd, data + *moved, count - *moved)
                              : ::read(m_fd, data + *moved, count - *moved);
      if (n > 0) {
        *moved += static_cast<DWORD>(n);
        if (write)
          g_lastWriteUs = MonotonicUs();
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno != EAGAIN)
        return ErrorFromErrno(errno);
      break;  // nothing more for now
    }
    // A count of 0 ends here with success, without waiting.
    if (*moved == count || !wholeCount)
      return ERROR_SUCCESS;
    int wait = -1;
    if (timeout != INFINITE) {
      const std::uint64_t elapsed = MonotonicUs() - start;
      const std::uint64_t left = MsLeft(timeout, elapsed);
      // Only reads are prolonged for a busy peer; a write ends when its own time is up.
      const int onPeer = left == 0 && !write ? WaitOnPeer(timeout, elapsed) : 0;
      if (left == 0 && onPeer == 0)
        return ERROR_TIMEOUT;
      wait = left == 0 ? onPeer : static_cast<int>(left);
    }
    pollfd p{m_fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int ready = poll(&p, 1, wait);
    // An interrupted poll is no error: the next pass works out the remaining time afresh from the
    // start.
    if (ready < 0 && errno != EINTR)
      return ErrorFromErrno(errno);
    if (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))
      return ERROR_GEN_FAILURE;
    // A hang-up with bytes still readable is not an error yet; the loop goes round and reads them
    // first.
    if (ready > 0 && (p.revents & POLLHUP) && !(p.revents & (POLLIN | POLLOUT)))
      return ERROR_GEN_FAILURE;  // the device went away
  }
}

LONG CSerial::Write(const void* data, DWORD count, DWORD* written, LPOVERLAPPED overlapped, DWORD timeout)
{
  m_dwLastError = 0;
  if (!IsOpen())
    return Complete(ERROR_INVALID_HANDLE, 0, written, overlapped);
  DWORD moved = 0;
  // Transfer takes one pointer type for both directions; with write set it only reads from it, so
  // dropping const changes no caller data.
  DWORD result = Transfer(true, static_cast<BYTE*>(const_cast<void*>(data)), count, &moved, timeout);
  if (result == ERROR_TIMEOUT) {
    // Cancelled: what has not gone out yet is dropped, nothing stays queued.
    tcflush(m_fd, TCOFLUSH);
    // Some bytes may already have left the port, so a caller cannot use the count to resume after
    // a time-out.
    moved = 0;
  }
  return Complete(result, moved, written, overlapped);
}

LONG CSerial::WriteText(LPCSTR text, DWORD* written, LPOVERLAPPED overlapped, DWORD timeout)
{
  // A null text becomes a write of 0 bytes, which succeeds on an open port.
  return Write(text, text ? static_cast<DWORD>(std::strlen(text)) : 0, written, overlapped, timeout);
}

LONG CSerial::Read(void* buffer, DWORD count, DWORD* read, LPOVERLAPPED overlapped, DWORD timeout)
{
  m_dwLastError = 0;
  if (!IsOpen())
    return Complete(ERROR_INVALID_HANDLE, 0, read, overlapped);
  DWORD moved = 0;
  // Bytes taken before a time-out have left the driver's queue and cannot be read again, although
  // the reported count is 0.
  DWORD result = Transfer(false, static_cast<BYTE*>(buffer), count, &moved, timeout);
  if (result != ERROR_SUCCESS)
    moved = 0;  // the data of a cancelled read is not used
  return Complete(result, moved, read, overlapped);
}

LONG CSerial::Purge(bool abort)
{
  m_dwLastError = 0;
  if (!IsOpen())
    return SetResult(ERROR_INVALID_HANDLE);
  // Operations here never stay pending, so aborting them needs nothing beyond the flush.
  (void)abort;
  if (tcflush(m_fd, TCIOFLUSH) != 0)
    return SetResult(ErrorFromErrno(errno));
  return SetResult(ERROR_SUCCESS);
}

// Compares the driver's running totals with those of the previous call. Several errors of one kind
// give a single bit: parity going from 3 to 5 sets CE_RXPARITY once.
DWORD CSerial::GetLineErrors()
{
  if (!IsOpen())
    return 0;
  serial_icounter_struct counts{};
  if (ioctl(m_fd, TIOCGICOUNT, &counts) != 0)
    return 0;
  DWORD errors = 0;
  // Tested for difference, not for growth, so a counter that wraps still shows as a change.
  if (counts.frame != m_counts.frame)
    errors |= CE_FRAME;
  if (counts.overrun != m_counts.overrun)
    errors |= CE_OVERRUN;
  if (counts.parity != m_counts.parity)
    errors |= CE_RXPARITY;
  if (counts.brk != m_counts.brk)
    errors |= CE_BREAK;
  if (counts.buf_overrun != m_counts.bufOverrun)
    errors |= CE_RXOVER;
  // The order has to match the fields of LineCounts, since they are filled by position.
  m_counts = {counts.frame, counts.overrun, counts.parity, counts.brk, counts.buf_overrun};
  return errors;
}

// A closed port, a failed query and a line that is off all give false, and the last error is not
// touched.
bool CSerial::GetModemBit(int bit)
{
  int status = 0;
  return IsOpen() && ioctl(m_fd, TIOCMGET, &status) == 0 && (status & bit) != 0;
}

bool CSerial::IsCtsOn()
{
  return GetModemBit(TIOCM_CTS);
}
bool CSerial::IsDsrOn()
{
  return GetModemBit(TIOCM_DSR);
}
bool CSerial::IsRingOn()
{
  return GetModemBit(TIOCM_RNG);
}
bool CSerial::IsRlsdOn()
{
  return GetModemBit(TIOCM_CAR);
}

namespace quarn::platform {

// Ids start at 1. The callable is kept until it is removed and runs on the thread that is waiting
// on a port, so its captures must live that long and bear use from that thread.
int AddSerialPeer(std::function<bool()> working)
{
  std::lock_guard<std::mutex> lock(g_peerLock);
  g_peers.emplace(++g_nextPeer, std::move(working));
  return g_nextPeer;
}

// Callbacks run under the same lock, so once this returns the peer's callback is not running and
// will not be called again. An unknown id is ignored.
void RemoveSerialPeer(int id)
{
  std::lock_guard<std::mutex> lock(g_peerLock);
  g_peers.erase(id);
}

std::uint64_t LastSerialWriteUs()
{
  return g_lastWriteUs.load();
}

}  // namespace quarn::platform
