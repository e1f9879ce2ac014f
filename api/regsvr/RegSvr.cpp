// quarn-regsvr: registers a module's classes into the class store, or removes them.
//
//   quarn-regsvr [-u] [module.so]
//
// Without a module it takes libQuarnAPI.so next to the program, else the installed one.
// The module is loaded by its absolute path only, never through the library search path,
// and only when it and its folder are owned by root or the caller and writable by nobody else.
#include "platform/base/FileTrust.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using EntryPoint = int32_t (*)();  // HRESULT ()

std::string ProgramFolder()
{
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return {};
  std::string folder(path, static_cast<size_t>(n));
  return folder.substr(0, folder.rfind('/') + 1);
}

std::string DefaultModule()
{
  const std::string folder = ProgramFolder();
  for (const std::string& candidate : {folder + "libQuarnAPI.so", folder + QUARN_REGSVR_MODULE_DIR "/libQuarnAPI.so"}) {
    if (access(candidate.c_str(), R_OK) == 0)
      return candidate;
  }
  return folder + QUARN_REGSVR_MODULE_DIR "/libQuarnAPI.so";
}

int Usage()
{
  std::fprintf(stderr,
               "usage: quarn-regsvr [-u] [module.so]\n"
               "  registers the module's classes into the class store; -u removes them\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  bool unregister = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0)
      unregister = true;
    else if (argv[i][0] == '-' || module)
      return Usage();
    else
      module = argv[i];
  }
  const std::string given = module ? module : DefaultModule();
  char resolved[PATH_MAX];
  if (!realpath(given.c_str(), resolved)) {
    std::fprintf(stderr, "quarn-regsvr: %s: %s\n", given.c_str(), std::strerror(errno));
    return 1;
  }
  // The class store will make every client load this module: it must be one that nobody
  // but root and the caller could have put there.
  const std::string refusal = quarn::platform::FileTrustText(quarn::platform::CheckFileTrust(resolved));
  if (!refusal.empty()) {
    std::fprintf(stderr, "quarn-regsvr: %s: %s\n", resolved, refusal.c_str());
    return 1;
  }
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "quarn-regsvr: cannot load %s: %s\n", resolved, dlerror());
    return 1;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, entryName));
  if (!entry) {
    std::fprintf(stderr, "quarn-regsvr: %s has no entry point %s\n", resolved, entryName);
    return 1;
  }
  // The module stays loaded until the program ends: its unload work runs at exit.
  const int32_t hr = entry();
  if (hr < 0) {
    std::fprintf(stderr, "quarn-regsvr: %s of %s failed: 0x%08X\n", entryName, resolved, static_cast<uint32_t>(hr));
    return 1;
  }
  std::printf("quarn-regsvr: %s %s\n", unregister ? "unregistered" : "registered", resolved);
  return 0;
}
