/*
 * Keeps the process-wide list of loaded type library tables and answers lookups by GUID from it.
 * Modules add and remove their tables under one mutex, and lookups scan the list from the back
 * under the same mutex. Separately, a library table can be turned into the registrar script for
 * its registry entries.
 */
#include "TypeInfoTables.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quarn::com {

namespace {

// Loaded libraries, latest last: a module loaded later wins while it stays loaded.
struct Index {
  // Guards libs only. The tables themselves are read-only and are used by callers after the lock
  // is released, so a found pointer is good only while its module stays loaded.
  std::mutex mutex;
  std::vector<const TypeLibInfo*> libs;
};

// Created on first use, so modules may register during static initialisation in whatever order
// they run.
Index& TheIndex()
{
  static Index* index = new Index;  // outlives every module's unregistration at exit
  return *index;
}

}  // namespace

void RegisterTypeLibInfo(const TypeLibInfo* lib)
{
  Index& index = TheIndex();
  std::lock_guard lock(index.mutex);
  index.libs.push_back(lib);
}

void UnregisterTypeLibInfo(const TypeLibInfo* lib)
{
  Index& index = TheIndex();
  std::lock_guard lock(index.mutex);
  // Searches from the back, so with A, B, A registered, removing A drops the last one. An
  // unregistered library is ignored.
  auto it = std::find(index.libs.rbegin(), index.libs.rend(), lib);
  if (it != index.libs.rend())
    index.libs.erase(std::next(it).base());
}

const InterfaceInfo* FindInterfaceInfo(REFIID iid)
{
  Index& index = TheIndex();
  std::lock_guard lock(index.mutex);
  for (auto lib = index.libs.rbegin(); lib != index.libs.rend(); ++lib)
    for (UINT i = 0; i < (*lib)->interfaceCount; ++i)
      if (*(*lib)->interfaces[i]->iid == iid)
        return (*lib)->interfaces[i];
  return nullptr;
}

const CoclassInfo* FindCoclassInfo(REFCLSID clsid)
{
  Index& index = TheIndex();
  std::lock_guard lock(index.mutex);
  for (auto lib = index.libs.rbegin(); lib != index.libs.rend(); ++lib)
    for (UINT i = 0; i < (*lib)->coclassCount; ++i)
      if (*(*lib)->coclasses[i]->clsid == clsid)
        return (*lib)->coclasses[i];
  return nullptr;
}

const TypeLibInfo* FindTypeLibInfo(REFGUID libid)
{
  Index& index = TheIndex();
  std::lock_guard lock(index.mutex);
  for (auto lib = index.libs.rbegin(); lib != index.libs.rend(); ++lib)
    if (*(*lib)->libid == libid)
      return *lib;
  return nullptr;
}

}  // namespace quarn::com

namespace quarn::com {

std::u16string TypeLibRegistrarScript(const TypeLibInfo& lib)
{
  // The universal marshalers of automation interfaces and of dispinterfaces.
  static constexpr char16_t kAutomationProxyStub[] = u"{00020424-0000-0000-C000-000000000046}";
  static constexpr char16_t kDispatchProxyStub[] = u"{00020420-0000-0000-C000-000000000046}";
  const std::u16string libid = GuidToString(*lib.libid);
  const std::string versionText = std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion);
  // The text holds only digits and a dot, so widening it character by character is exact.
  const std::u16string version(versionText.begin(), versionText.end());
  // NoRemove keeps the shared TypeLib and Interface keys on unregistration, while ForceRemove
  // clears an entry before writing it anew.
  std::u16string script = u"HKCR\n{\n NoRemove TypeLib\n {\n  " + libid + u"\n  {\n   ForceRemove '" + version +
                          u"' = s '" + lib.help +
                          u"'\n   {\n    '0'\n    {\n     win32 = s '%MODULE%'\n    }\n"
                          u"    FLAGS = s '0'\n    HELPDIR = s '%MODULEDIR%'\n   }\n  }\n }\n NoRemove Interface\n {\n";
  for (UINT i = 0; i < lib.interfaceCount; ++i) {
    const InterfaceInfo& itf = *lib.interfaces[i];
    const char16_t* proxyStub = nullptr;
    // Tested first, so an interface carrying several flags gets the dispatch marshaler if it is a
    // dispinterface.
    if (itf.flags & kItfDispinterface)
      proxyStub = kDispatchProxyStub;
    else if (itf.flags & (kItfDual | kItfOleAutomation))
      proxyStub = kAutomationProxyStub;
    else
      continue;  // custom interfaces are in-process only
    script += u"  ForceRemove " + GuidToString(*itf.iid) + u" = s '" + itf.name + u"'\n  {\n" +
              u"   ProxyStubClsid = s '" + proxyStub + u"'\n   ProxyStubClsid32 = s '" + proxyStub + u"'\n" +
              u"   TypeLib = s '" + libid + u"'\n   {\n    val Version = s '" + version + u"'\n   }\n  }\n";
  }
  script += u" }\n}\n";
  return script;
}

}  // namespace quarn::com
