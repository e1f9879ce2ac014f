// Start-up to the first shown window: the program up to its logon dialog against a Qt
// Widgets program that shows one dialog. Each iteration starts both, one after the other, with
// QUARN_EXIT_ON_FIRST_WINDOW set (a program ends as soon as its first window is exposed), and
// takes the wall time from each spawn to its end and each peak resident memory from wait4.
// The two are started in turn within one loop so that a change of the machine's load hits
// both equally; timing each program in blocks of its own makes their ratio follow the load
// between the blocks. The order alternates from one iteration to the next (ABBA...), so
// neither program always runs after the other. The program shows its logon dialog for one
// stored account (the registry is a folder of its own). The platform is offscreen unless
// QUARN_STARTUP_PLATFORM names another (e.g. "xcb" under xvfb-run).
// The iteration time is the program's. Counters (means over the iterations of a repetition):
// one_dialog_ms, ratio (the program's time over the one-dialog program's), peak_rss_MiB and
// one_dialog_rss_MiB.
#include "gui/shell/base/LogonAccount.h"

#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Started {
  double seconds = 0;
  double peakMiB = 0;
  bool ok = false;
};

// The environment of the bench with the given variables set.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set)
{
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : set)
      replaced = replaced || std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
    if (!replaced)
      env.emplace_back(*e);
  }
  for (const auto& [name, value] : set)
    env.push_back(name + "=" + value);
  return env;
}

Started Start(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
  std::vector<char*> argv;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Started started;
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
    return started;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    return started;
  started.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  started.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  started.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return started;
}

std::string Platform()
{
  const char* platform = std::getenv("QUARN_STARTUP_PLATFORM");
  return platform && *platform ? platform : "offscreen";
}

// A folder with a copy of the program beside its windows module and its language module, and
// a registry folder with the API module and the program registered and one logon account
// stored. Made in a child process: the account's password hash takes tens of MiB, and a
// spawned program's peak resident memory starts at its parent's, so the bench itself must
// stay small.
struct Staged {
  std::string top;
  std::string program;
  std::string registry;
};

// Removes the staged folder when the bench ends.
struct StagedRemover {
  std::string top;
  ~StagedRemover()
  {
    std::error_code error;
    if (!top.empty())
      std::filesystem::remove_all(top, error);
  }
};

const Staged& StagedProgram()
{
  static const Staged staged = [] {
    char name[] = "/tmp/quarn-startupbench-XXXXXX";
    if (!mkdtemp(name))
      return Staged{};
    const std::string top = name;
    static StagedRemover remover{top};
    Staged made{top, top + "/bin/Quarn", top + "/registry"};
    const pid_t pid = fork();
    if (pid < 0)
      return Staged{};
    if (pid == 0) {
      std::error_code error;
      std::filesystem::create_directories(top + "/bin", error);
      std::filesystem::create_directories(made.registry, error);
      std::filesystem::copy_file(QUARN_PROGRAM, made.program, error);
      std::filesystem::copy_file(QUARN_WINDOWS_MODULE, top + "/bin/libQuarnWindows.so", error);
      std::filesystem::create_directory_symlink(QUARN_LANG_MODULE, top + "/bin/Quarn_0409", error);
      const auto env = Environment({{"QUARN_REGISTRY_DIR", made.registry}, {"QT_QPA_PLATFORM", "offscreen"}});
      if (!Start({QUARN_REGSVR, QUARN_API_MODULE}, env).ok || !Start({made.program, "-RegServer"}, env).ok)
        std::_Exit(1);
      quarn::platform::SetRegistryDirectory(made.registry);
      CLogonAccount account;
      account.SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
      const bool stored = account.SetName(u"admin") && account.SetPassword(u"start", false) && account.Save();
      std::_Exit(stored ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Staged{};
    return made;
  }();
  return staged;
}

// The bench's own peak: a spawned program's peak is never reported below it.
double BenchPeakMiB()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Program {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

void BM_StartupProgramLogon(benchmark::State& state)
{
  const Staged& staged = StagedProgram();
  if (staged.program.empty()) {
    state.SkipWithError("the program could not be staged, registered or given an account");
    return;
  }
  const Program oneDialog{{QUARN_ONE_DIALOG},
                          Environment({{"QT_QPA_PLATFORM", Platform()}, {"QUARN_EXIT_ON_FIRST_WINDOW", "1"}})};
  const Program program{{staged.program},
                        Environment({{"QT_QPA_PLATFORM", Platform()},
                                     {"QUARN_EXIT_ON_FIRST_WINDOW", "1"},
                                     {"QUARN_REGISTRY_DIR", staged.registry}})};
  double programSeconds = 0;
  double oneDialogSeconds = 0;
  double programPeak = 0;
  double oneDialogPeak = 0;
  bool oneDialogFirst = true;
  for (auto _ : state) {
    Started dialog;
    Started started;
    if (oneDialogFirst) {
      dialog = Start(oneDialog.args, oneDialog.env);
      started = Start(program.args, program.env);
    } else {
      started = Start(program.args, program.env);
      dialog = Start(oneDialog.args, oneDialog.env);
    }
    oneDialogFirst = !oneDialogFirst;
    if (!dialog.ok || !started.ok) {
      state.SkipWithError(dialog.ok ? "the program did not show its window and end"
                                    : "the one-dialog program did not show its window and end");
      return;
    }
    state.SetIterationTime(started.seconds);
    programSeconds += started.seconds;
    oneDialogSeconds += dialog.seconds;
    programPeak += started.peakMiB;
    oneDialogPeak += dialog.peakMiB;
  }
  state.counters["one_dialog_ms"] = benchmark::Counter(oneDialogSeconds * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = oneDialogSeconds > 0 ? programSeconds / oneDialogSeconds : 0.0;
  state.counters["peak_rss_MiB"] = benchmark::Counter(programPeak, benchmark::Counter::kAvgIterations);
  state.counters["one_dialog_rss_MiB"] = benchmark::Counter(oneDialogPeak, benchmark::Counter::kAvgIterations);
  state.counters["bench_rss_MiB"] = BenchPeakMiB();
}

}  // namespace

BENCHMARK(BM_StartupProgramLogon)->UseManualTime()->Unit(benchmark::kMillisecond);
