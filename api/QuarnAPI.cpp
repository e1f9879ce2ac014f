// libQuarnAPI.so: the module's load and unload work and its four exported entry points.
//
// Load: the first call of an entry point attaches the module (DllMain, process attach),
// once per load of the shared object: every static object of the module and of the
// libraries it links is constructed by then, and nothing of the module runs before. The
// detach is the destructor of a static object constructed at the end of the attach, so it
// runs when the shared object is unloaded (or the process exits) and before any of those
// static objects is destroyed. (A static destructor is bound to this shared object; an
// atexit handler is not everywhere: some runtimes call it at process exit, after the unload.)
#include "QuarnAPIModule.h"

#include "link/LanguageLibrary.h"
#include "link/ParamInfo.h"
#include "link/ReportError.h"

#include "platform/registry/Registry.h"

#include <mutex>
#include <optional>

#include <dlfcn.h>

#define QUARNAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

std::optional<CQuarnAPIModule> g_module;
std::once_flag g_attachOnce;
bool g_setModuleFolder = false;

// The process-wide table of reader-parameter descriptors joins the module's lifetime here:
// built after the language module (its texts come from it) when the table is empty
// (LoadParamInfoTable), freed at unload when it is not (FreeParamInfoTable).
void LoadParameterTable()
{
  if (GetParamInfoCount() == 0)
    LoadParamInfoTable();
}
void FreeParameterTable()
{
  if (GetParamInfoCount() != 0)
    FreeParamInfoTable();
}

BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
  if (reason == DLL_PROCESS_ATTACH) {
    // The module object with its object map, in table order.
    g_module.emplace();
    g_module->AddObjectMap(g_quarnApiObjectMap);
    // Texts: a missing language module leaves the API working without them. Without a
    // "LanguagePath" the modules are looked up next to this shared object, whichever copy
    // of the loader runs.
    if (quarn::api::GetApiModuleFolder().empty()) {
      quarn::api::SetApiModuleFolder(g_module->ModulePath());
      g_setModuleFolder = true;
    }
    if (!GetLanguageModule())
      LoadLanguageLibrary();
    LoadParameterTable();
    LoadShowErrorsSetting();
  } else if (reason == DLL_PROCESS_DETACH) {
    if (GetLanguageModule())
      FreeLanguageLibrary();
    FreeParameterTable();
    if (g_setModuleFolder) {
      quarn::api::SetApiModuleFolder({});
      g_setModuleFolder = false;
    }
    if (g_module) {
      g_module->Term();
      g_module.reset();
    }
  }
  return TRUE;
}

void Detach()
{
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

CQuarnAPIModule& Module()
{
  std::call_once(g_attachOnce, [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&Detach), &info);
    DllMain(info.dli_fbase, DLL_PROCESS_ATTACH, nullptr);
    struct DetachAtUnload {
      ~DetachAtUnload() { Detach(); }
    };
    static DetachAtUnload detachAtUnload;
  });
  return *g_module;
}

}  // namespace

CQuarnAPIModule* GetQuarnAPIModule()
{
  return g_module ? &*g_module : nullptr;
}

QUARNAPI_EXPORT HRESULT DllCanUnloadNow()
{
  return Module().DllCanUnloadNow();
}

QUARNAPI_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
  return Module().DllGetClassObject(clsid, riid, ppv);
}

// A registration writes hundreds of values: the stores' logs are emptied after it, so that
// the next process to open a store does not replay them all.
QUARNAPI_EXPORT HRESULT DllRegisterServer()
{
  const HRESULT hr = Module().RegisterServer();
  quarn::platform::EmptyRegistryLogs();
  return hr;
}

QUARNAPI_EXPORT HRESULT DllUnregisterServer()
{
  const HRESULT hr = Module().UnregisterServer();
  quarn::platform::EmptyRegistryLogs();
  return hr;
}
