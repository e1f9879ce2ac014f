#include "TypeInfoTables.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quarn::com {

namespace {

// Loaded libraries, latest last: a module loaded later wins while it stays loaded.
struct Index {
  std::mutex mutex;
  std::vector<const TypeLibInfo*> libs;
};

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
