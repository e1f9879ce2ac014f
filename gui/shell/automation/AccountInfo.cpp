/*
 * Answers scripts with the name and level of the context's current account, read anew at each
 * call, and fails with E_UNEXPECTED while nobody is logged on.
 */
#include "AccountInfo.h"

#include "AppContext.h"

namespace quarn::shell {

HRESULT CAccountInfo::get_Name(BSTR* pbstrName)
{
  if (!pbstrName)
    return E_POINTER;
  *pbstrName = nullptr;
  AppContext* context = AppContext::Current();
  if (!context || !context->currentAccount)
    return E_UNEXPECTED;
  // An empty name still yields an allocated empty string, so null here means out of memory.
  const std::u16string name = context->AccountName();
  *pbstrName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAccountInfo::get_IsInstaller(LONG* pfIsInstaller)
{
  if (!pfIsInstaller)
    return E_POINTER;
  *pfIsInstaller = 0;
  AppContext* context = AppContext::Current();
  if (!context || !context->currentAccount)
    return E_UNEXPECTED;
  *pfIsInstaller = context->AccountLevel() == 2 ? -1 : 0;
  return S_OK;
}

}  // namespace quarn::shell
