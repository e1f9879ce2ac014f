// The calculator of the tests: every kind of parameter of the test IDL, error info, events.
// CCalculator is free-threaded (the multithreaded model); CApartmentCalculator is bound to
// the apartment it was created in (the single-threaded model).
#pragma once

#include "TestObjects.h"

#include "platform/com/Apartment.h"
#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"
#include "platform/com/TypeInfo.h"
#include "platform/base/Thread.h"

#include <string>

namespace quarn::test {

// Implements ICalculator once for two COM classes that differ in class id, registry script,
// interface map and thread model. T is the derived class, which lets the base create further
// objects of the same class. Calls arrive through the interface or through IDispatchImpl and
// answer through out pointers. Fire goes the other way and calls the sinks connected for
// DIID__ICalculatorEvents. The name is shared state, read and written under ObjectLock.
template <class T, const CLSID* pclsid, class ThreadModel>
class CCalculatorBase : public CComObjectRootEx<ThreadModel>,
                        public CComCoClass<T, pclsid>,
                        public IDispatchImpl<ICalculator>,
                        public IProvideClassInfo2Impl<pclsid>,
                        public ISupportErrorInfoImpl<&quarn::com::iid_v<ICalculator>>,
                        public IConnectionPointContainerImpl<T>,
                        public IConnectionPointImpl<T, &DIID__ICalculatorEvents> {
public:
  using ObjectLock = typename CComObjectRootEx<ThreadModel>::ObjectLock;

  HRESULT get_Name(BSTR* name) override
  {
    // The lock is held while the string is copied, so a put_Name on another thread cannot replace
    // it halfway.
    ObjectLock lock(this);
    return m_name.CopyTo(name);
  }
  HRESULT put_Name(BSTR name) override
  {
    ObjectLock lock(this);
    m_name = name;
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* result) override
  {
    if (!result)
      return E_POINTER;
    *result = a + b;
    return S_OK;
  }
  // Turns the arguments into text so that a test can see how they arrived: colour 2, a null
  // framing and other 1 give "2/(null)/1". A null framing stays distinct from an empty one.
  HRESULT Describe(EColour colour, BSTR framing, EColour other, BSTR* text) override
  {
    if (!text)
      return E_POINTER;
    // The empty string at the front makes each + join text; a character plus a literal would be
    // pointer arithmetic.
    std::u16string s = std::u16string(u"") + static_cast<char16_t>(u'0' + (colour & 0xF)) + u"/" +
                       (framing ? std::u16string(framing) : u"(null)") + u"/" +
                       static_cast<char16_t>(u'0' + (other & 0xF));
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT Echo(VARIANT value, VARIANT* result) override
  {
    if (!result)
      return E_POINTER;
    return VariantCopy(result, &value);
  }
  // Every argument enters the sum, so a lost one shows up: factor 2, count 3, negate true, b 1 and
  // when 0.5 give -6 + 1 + 0.5 = -4.5.
  HRESULT Scale(double factor, SHORT count, VARIANT_BOOL negate, BYTE b, DATE when, double* result) override
  {
    if (!result)
      return E_POINTER;
    *result = factor * count * (negate ? -1 : 1) + b + when;
    return S_OK;
  }
  // Returns what ReportError makes of code. The error is reported for ICalculator, the interface
  // that ISupportErrorInfoImpl names in the base list.
  HRESULT Fail(LONG code) override
  {
    return quarn::com::ReportError(code, IID_ICalculator, u"Quarn.Calculator", u"failed on purpose");
  }
  HRESULT get_Colour(EColour* colour) override
  {
    if (!colour)
      return E_POINTER;
    *colour = m_colour;
    return S_OK;
  }
  HRESULT put_Colour(EColour colour) override
  {
    m_colour = colour;
    return S_OK;
  }
  // value is both input and output: 5 comes back as -5.
  HRESULT Swap(LONG* value, BSTR* text) override
  {
    if (!value || !text)
      return E_POINTER;
    *value = -*value;
    *text = SysAllocString(u"swapped");
    return S_OK;
  }
  HRESULT Child(ICalculator** child) override { return T::CreateInstance(child); }
  HRESULT Combine(ICalculator* other, LONG* sum) override
  {
    if (!other || !sum)
      return E_POINTER;
    EColour c;
    // The colour is asked for through the interface, so other may be a different class or a proxy
    // to another apartment. If the call fails, sum is left alone.
    HRESULT hr = other->get_Colour(&c);
    if (SUCCEEDED(hr))
      *sum = c + m_colour;
    return hr;
  }
  HRESULT _Internal(VARIANT_BOOL) override { return S_OK; }
  // Fires OnResult(value) at every sink and answers the last sink's result.
  HRESULT Fire(LONG value, LONG* fromSink) override
  {
    if (!fromSink)
      return E_POINTER;
    *fromSink = 0;
    // Fire takes no ObjectLock around these calls, so a sink may call back into the calculator,
    // even from another thread. The smart pointer keeps each sink alive during its call.
    for (const CComPtr<IUnknown>& sink : this->GetSinks()) {
      CComQIPtr<IDispatch> disp(sink);
      // A sink without IDispatch is skipped and does not count as a failure.
      if (!disp)
        continue;
      VARIANT arg;
      VariantInit(&arg);
      arg.vt = VT_I4;
      arg.lVal = value;
      DISPPARAMS params{&arg, nullptr, 1, 0};
      VARIANT answer;
      VariantInit(&answer);
      HRESULT hr = disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &answer, nullptr, nullptr);
      // The first failing sink ends the loop: later sinks are not called, and fromSink keeps the
      // answer of an earlier one.
      if (FAILED(hr))
        return hr;
      VARIANT asLong;
      VariantInit(&asLong);
      // A sink that answers nothing leaves VT_EMPTY, which converts to 0 and replaces an earlier
      // answer. An answer that cannot be converted leaves fromSink as it was.
      if (SUCCEEDED(VariantChangeType(&asLong, &answer, 0, VT_I4)))
        *fromSink = asLong.lVal;
      VariantClear(&answer);
    }
    return S_OK;
  }

  BEGIN_CONNECTION_POINT_MAP(T)
    CONNECTION_POINT_ENTRY(DIID__ICalculatorEvents)
  END_CONNECTION_POINT_MAP()

private:
  CComBSTR m_name;
  EColour m_colour = clrRed;
};

class CCalculator : public CCalculatorBase<CCalculator, &CLSID_Calculator, CComMultiThreadModel> {
public:
  // The class id appears here as text, so it has to change together with the CLSID. NoRemove
  // protects the CLSID key that all classes share, while ForceRemove clears old content of this
  // class. 'Both' fits the multithreaded model chosen above.
  DECLARE_REGISTRY_SCRIPT(
      uR"(
HKCR
{
  Quarn.Calculator.1 = s 'Calculator Class'
  {
    CLSID = s '{6F0E2A41-3C2B-4D5E-9A10-1B2C3D4E5F65}'
  }
  Quarn.Calculator = s 'Calculator Class'
  {
    CLSID = s '{6F0E2A41-3C2B-4D5E-9A10-1B2C3D4E5F65}'
    CurVer = s 'Quarn.Calculator.1'
  }
  NoRemove CLSID
  {
    ForceRemove {6F0E2A41-3C2B-4D5E-9A10-1B2C3D4E5F65} = s 'Calculator Class'
    {
      ProgID = s 'Quarn.Calculator.1'
      VersionIndependentProgID = s 'Quarn.Calculator'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
}
)")

  BEGIN_COM_MAP(CCalculator)
    COM_INTERFACE_ENTRY(ICalculator)
    COM_INTERFACE_ENTRY(ITestBase)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
};

// Its interface map leaves out the class info interfaces, so QueryInterface does not offer them
// although the base class implements them.
class CApartmentCalculator
  : public CCalculatorBase<CApartmentCalculator, &CLSID_ApartmentCalculator, CComSingleThreadModel> {
public:
  // There is no ProgID here, so the class is created by its class id. 'Apartment' makes COM run
  // the object's calls on the thread of its own apartment.
  DECLARE_REGISTRY_SCRIPT(
      uR"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove {6F0E2A41-3C2B-4D5E-9A10-1B2C3D4E5F66} = s 'Apartment Calculator Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
}
)")

  BEGIN_COM_MAP(CApartmentCalculator)
    COM_INTERFACE_ENTRY(ICalculator)
    COM_INTERFACE_ENTRY(ITestBase)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  // The thread each call ran on, for the apartment tests.
  HRESULT Add(LONG a, LONG b, LONG* result) override
  {
    // Recorded inside the call, so for a call marshalled from another apartment this is the
    // object's thread and not the caller's.
    m_lastThread = GetCurrentThreadId();
    return CCalculatorBase::Add(a, b, result);
  }
  DWORD m_lastThread = 0;
};

}  // namespace quarn::test
