// One command transaction (GetQR9SerialNumber: a 5-byte request, a 10-byte answer) through
// the transaction helper and the bus exchange:
//   - against the simulator over a pseudo-terminal that paces the line like a real one at
//     9600 to 57600 baud, 8N2 (11 bits a byte). The counter "ratio" is the measured time over
//     the physical limit of the line: the wire time of both frames plus the 1 ms turnaround;
//   - against an in-memory line that answers at once: the host's own share (encoding, the
//     exchange's checks and bookkeeping, the lock, the helper).
#include "ApiTiming.h"
#include "CommunicationImpl.h"
#include "NetworkPtr.h"
#include "TestNetwork.h"
#include "TestReader.h"

#include "SimBus.h"

#include "platform/com/Object.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kBitsPerByte = 11.0;  // start, 8 data, 2 stop
constexpr double kTurnaroundS = 0.001;
constexpr int kRequestBytes = 5;
constexpr int kAnswerBytes = 10;

// A line whose reader answers every request at once with the serial number answer.
class CMemoryNetwork : public CComObjectRootEx<CComMultiThreadModel>, public CCommunicationImpl<CMemoryNetwork> {
public:
  BEGIN_COM_MAP(CMemoryNetwork)
    COM_INTERFACE_ENTRY(_ICommunication)
  END_COM_MAP()

  CMemoryNetwork()
  {
    const BYTE answer[] = {5, 0xFB, 6, 0xA1, 0, 0xA5, 0x86, 0x01, 0x00};
    std::memcpy(m_answer, answer, sizeof answer);
    m_answer[sizeof answer] = QR9Checksum(answer, sizeof answer);
  }

  // The port as the exchange uses it.
  bool IsOpen() const { return true; }
  LONG SetTurnaround(DWORD) { return 0; }
  LONG Purge(bool)
  {
    m_pos = sizeof m_answer;
    return 0;
  }
  LONG Write(const void*, DWORD, DWORD*, LPOVERLAPPED, DWORD)
  {
    m_pos = 0;
    return 0;
  }
  LONG Read(void* buffer, DWORD count, DWORD* read, LPOVERLAPPED, DWORD)
  {
    if (m_pos + count > sizeof m_answer)
      return static_cast<LONG>(ERROR_TIMEOUT);
    std::memcpy(buffer, m_answer + m_pos, count);
    m_pos += count;
    *read = count;
    return 0;
  }

private:
  BYTE m_answer[kAnswerBytes];
  std::size_t m_pos = kAnswerBytes;
};

void BM_TransactPaced(benchmark::State& state)
{
  const DWORD baud = static_cast<DWORD>(state.range(0));
  char dir[] = "/tmp/quarn-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  quarn::platform::SetRegistryDirectory(dir);
  {
    quarn::sim::CSimBus bus;
    CComObject<CTestNetwork>* network = nullptr;
    if (FAILED(bus.Start()) || FAILED(bus.MapComPort(4, std::string(dir) + "/com4")) ||
        FAILED(CComObject<CTestNetwork>::CreateInstance(&network))) {
      state.SkipWithError("cannot set up the line");
      return;
    }
    network->AddRef();
    if (network->Open(u"COM4") != 0 || network->Configure(baud, 8, NOPARITY, TWOSTOPBITS) != 0 ||
        network->SetReadMode(CSerial::EReadBlocking) != 0) {
      state.SkipWithError("cannot open the line");
      network->Release();
      return;
    }
    bus.AddReader(5);
    bus.SetPacing(true);

    CTestReader reader;
    CNetworkPtr helper;
    helper.Attach(network, &reader);
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      CQR9MessageGetQR9SerialNumber message;
      const HRESULT hr = helper.Transact(reply, message, FALSE, 1, atTimeoutLong, &length);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (hr != S_OK || length != kAnswerBytes) {
        state.SkipWithError("exchange failed");
        break;
      }
    }
    const double limit = (kRequestBytes + kAnswerBytes) * kBitsPerByte / baud + kTurnaroundS;
    const double iterations = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["limit_ms"] = limit * 1000;
    state.counters["exchange_ms"] = seconds / iterations * 1000;
    state.counters["ratio"] = seconds / iterations / limit;
    network->Release();
  }
  quarn::platform::SetRegistryDirectory(std::string(dir) + "/gone");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TransactPaced)
    ->Arg(9600)
    ->Arg(19200)
    ->Arg(38400)
    ->Arg(57600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TransactHostShare(benchmark::State& state)
{
  char dir[] = "/tmp/quarn-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  quarn::platform::SetRegistryDirectory(dir);
  {
    CComObject<CMemoryNetwork>* network = nullptr;
    if (FAILED(CComObject<CMemoryNetwork>::CreateInstance(&network))) {
      state.SkipWithError("no network");
      return;
    }
    network->AddRef();
    CTestReader reader;
    CNetworkPtr helper;
    helper.Attach(network, &reader);
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    for (auto _ : state) {
      CQR9MessageGetQR9SerialNumber message;
      const HRESULT hr = helper.Transact(reply, message, FALSE, 1, atTimeoutNormal, &length);
      if (hr != S_OK || length != kAnswerBytes) {
        state.SkipWithError("exchange failed");
        break;
      }
      CQR9Reply answer;
      benchmark::DoNotOptimize(answer.Assign(reply, static_cast<std::size_t>(length)));
    }
    network->Release();
  }
  quarn::platform::SetRegistryDirectory(std::string(dir) + "/gone");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TransactHostShare)->Unit(benchmark::kMicrosecond);

}  // namespace
