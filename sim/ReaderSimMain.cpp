// quarn-readersim: a bus of simulated readers behind a pseudo-terminal, for demos and for
// trying the software without hardware. The options and what a site holds: SimSite.h
// (quarn-readersim --help lists them).
#include "SimBus.h"
#include "SimSite.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
  quarn::sim::SimSiteSetup setup;
  std::string error;
  if (!quarn::sim::ParseSimSite(std::vector<std::string>(argv + 1, argv + argc), &setup, &error)) {
    std::fprintf(stderr, "quarn-readersim: %s\n(quarn-readersim --help lists the options)\n", error.c_str());
    return 2;
  }
  if (setup.help) {
    std::fputs(quarn::sim::SimSiteUsage().c_str(), stdout);
    return 0;
  }

  quarn::sim::CSimBus bus;
  if (FAILED(bus.Start())) {
    std::perror("quarn-readersim: cannot open a pseudo-terminal");
    return 1;
  }
  quarn::sim::SetUpSimSite(setup, bus, quarn::sim::SimLocalNowSeconds());
  bus.SetLineSpeed(static_cast<DWORD>(setup.speed));
  bus.SetPacing(setup.pace);
  const std::string& link = setup.link;
  if (!link.empty()) {
    if (setup.com == 0) {
      ::unlink(link.c_str());
      if (::symlink(bus.SlavePath().c_str(), link.c_str()) != 0) {
        std::perror("quarn-readersim: cannot create the link");
        return 1;
      }
    } else if (const HRESULT hr = bus.MapComPort(static_cast<int>(setup.com), link); FAILED(hr)) {
      std::fprintf(stderr, "quarn-readersim: cannot map COM%ld (0x%08X)\n", setup.com, static_cast<unsigned>(hr));
      return 1;
    }
  }
  std::printf("%s\n", bus.SlavePath().c_str());
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop)
    pause();
  bus.Stop();
  if (!link.empty())
    ::unlink(link.c_str());
  return 0;
}
