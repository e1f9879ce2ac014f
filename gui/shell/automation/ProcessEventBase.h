// CProcessEventBase: the API's process events (_IProcessEvents) for a window that starts
// API work. Advise it on any number of API objects; each event reaches the matching virtual
// handler on the GUI thread. An event fired by an API worker arrives as a queued call; one
// fired on the GUI thread during a synchronous API call arrives before that call returns.
// Events still queued when the owner is destroyed are dropped.
#pragma once

#include "DispEventMultipleImpl.h"

#include "QuarnAPI.h"

namespace quarn::shell {

class CProcessEventBase : public CDispEventMultipleImpl {
public:
  CProcessEventBase();
  ~CProcessEventBase() override;

  HRESULT Advise(IUnknown* source, const void* key = nullptr)
  {
    return DispEventAdvise(source, DIID__IProcessEvents, key);
  }
  HRESULT Unadvise(IUnknown* source, const void* key = nullptr)
  {
    return DispEventUnadvise(source, DIID__IProcessEvents, key);
  }

  // The handlers; the defaults do nothing and answer E_NOTIMPL.
  virtual HRESULT OnProcessStarted(EProcessType type, IDispatch* source);
  virtual HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result);
  virtual HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info);

protected:
  HRESULT InvokeEvent(DISPID dispid, WORD flags, DISPPARAMS* params) override;
};

}  // namespace quarn::shell
