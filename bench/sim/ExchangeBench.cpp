// One request and its answer over a pseudo-terminal: the product's serial port with its
// RS-485 turnaround on one end, a simulated reader on the other; and the encoding and
// checking of frames alone.
#include "QR9Message.h"
#include "QR9Reply.h"
#include "Serial485.h"
#include "SimBus.h"

#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void BM_EncodeCommand(benchmark::State& state)
{
  CQR9MessageAddUser message(0x0102030405LL, 1, 2, 1234, "Ann Example", 0x07, 3);
  message.SetAddress(5);
  BYTE frame[QR9_FRAME_BUFFER_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(message.Encode(frame, sizeof frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeCommand);

void BM_CheckAnswer(benchmark::State& state)
{
  std::vector<BYTE> answer{5, 0xFB, 33, 0xA0, 0};
  answer.resize(36, 'x');
  answer.push_back(QR9Checksum(answer.data(), answer.size()));
  for (auto _ : state) {
    CQR9Reply reply;
    benchmark::DoNotOptimize(reply.Assign(answer.data(), answer.size()));
  }
}
BENCHMARK(BM_CheckAnswer);

// Write a GetQR9SerialNumber frame, read the 10-byte answer: the time of one exchange with
// a reader that answers at once (turnaround 1000 us included, since every write follows a read).
void BM_ExchangeOverPty(benchmark::State& state)
{
  char dir[] = "/tmp/quarn-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  quarn::platform::SetRegistryDirectory(dir);
  quarn::sim::CSimBus bus;
  CSerial485 port;
  if (FAILED(bus.Start()) || FAILED(bus.MapComPort(4, std::string(dir) + "/com4")) || port.Open(u"COM4") != 0) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  bus.AddReader(5);
  port.Configure(9600, 8, NOPARITY, TWOSTOPBITS);
  port.SetReadMode(CSerial::EReadBlocking);
  port.SetTurnaround(static_cast<DWORD>(state.range(0)));
  CQR9MessageGetQR9SerialNumber message;
  message.SetAddress(5);
  BYTE frame[QR9_FRAME_BUFFER_SIZE];
  const int length = message.Encode(frame, sizeof frame);
  BYTE answer[10];
  for (auto _ : state) {
    port.Purge();
    port.Write(frame, static_cast<DWORD>(length), nullptr, nullptr, 1000);
    DWORD n = 0;
    if (port.Read(answer, sizeof answer, &n, nullptr, 1000) != 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  port.Close();
  bus.Stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExchangeOverPty)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
