// quarn-readersim: a bus of simulated readers behind a pseudo-terminal, for demos and for
// trying the software without hardware. The options and what a site holds: SimSite.h
// (quarn-readersim --help lists them).
#include "SimBus.h"
#include "SimSite.h"

#include <csignal>
#include <signal.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_switches = 0;  // SIGUSR1s not acted on yet
void OnSignal(int signal)
{
  if (signal == SIGUSR1)
    g_switches = g_switches + 1;
  else
    g_stop = 1;
}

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

  // The signals are taken only inside sigsuspend, so none slips in between a check and the wait.
  sigset_t handled, waiting;
  sigemptyset(&handled);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1})
    sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, &waiting);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1})
    sigaction(signal, &action, nullptr);
  bool faultsOn = !setup.faultsOnSignal;
  while (!g_stop) {
    sigsuspend(&waiting);
    if (g_switches % 2 != 0) {
      faultsOn = !faultsOn;
      quarn::sim::SetSimSiteFaults(setup, bus, faultsOn);
      std::fprintf(stderr, "quarn-readersim: the faults of --silent and --late are %s\n", faultsOn ? "on" : "off");
    }
    g_switches = 0;
  }
  bus.Stop();
  if (!link.empty())
    ::unlink(link.c_str());
  return 0;
}
