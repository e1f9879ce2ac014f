// CParameterDatabase: the numbered parameters of one reader (coclass ParameterDatabase). The
// reader creates it on first use of its ParameterDatabase property and binds it to its
// network and itself. It keeps the collected parameters (Parameter objects keyed by number),
// reads single parameters on request, writes sets of parameters back, exchanges them as XML
// and serves the process-wide descriptor table through _IParameterInfo.
//
// Free-threaded: the object lock guards the collected flag and every access to the own
// collection; it is never held across a reader command or a call into a parameter.
// Asynchronous slot 1: the collection run.
#pragma once

#include "InitializeImpl.h"
#include "ParamInfo.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

class CParameterDatabase;
using CParameterDatabaseXml =
    IXMLBaseImpl<CParameterDatabase, &CLSID_ParameterDatabase, IParameterDatabase, &IID_IParameterDatabase>;

class CParameterDatabase : public CParameterDatabaseXml,
                           public CComCoClass<CParameterDatabase, &CLSID_ParameterDatabase>,
                           public ISupportErrorInfoImpl<&IID_IParameterDatabase>,
                           public IInitializeImpl,
                           public _IParameterInfo {
public:
  CParameterDatabase() = default;
  ~CParameterDatabase() override = default;

  DECLARE_QUARNAPI_REGISTRY(ParameterDatabase)

  BEGIN_COM_MAP(CParameterDatabase)
    COM_INTERFACE_ENTRY(IParameterDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IParameterDatabase)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(_IParameterInfo)
    COM_INTERFACE_ENTRY_CHAIN(CParameterDatabaseXml)
  END_COM_MAP()

  using CParameterDatabaseXml::ObjectLock;

  virtual HRESULT FinalConstruct() { return S_OK; }
  virtual void FinalRelease() {}

  static constexpr int kSlotCollect = 1;

  // ---- IParameterDatabase ------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT get_Count(LONG* plCount) override;
  HRESULT CollectParameters(VARIANT_BOOL CollectAsync, ENVP StartParameter, ENVP EndParameter,
                            LONG* plParameters) override;
  HRESULT get_IsCollectingParameters(ECollectingStatus* peStatus) override;
  HRESULT CancelCollectingParameters() override;
  HRESULT FindParameter(ENVP nvp, IParameter** ppintfParameter) override;
  HRESULT get_Parameters(ICollection** ppintfParameters) override;
  HRESULT put_Parameters(ICollection* pintfParameters) override;
  HRESULT Clear() override;
  HRESULT _InternalReset() override;
  HRESULT _OnParameterSaved(IParameter* pintfParameter) override;

  // ---- _IParameterInfo ------------------------------------------------------------------------
  HRESULT GetParamInfo(LONG lParamNumber, VARIANT_BOOL fLong, BSTR* pbstrText) override;
  HRESULT GetParamFlags(LONG lParamNumber, LONG* plFlags) override;
  HRESULT GetParamValueCount(LONG lParamNumber, LONG* plNumberOfValues) override;
  HRESULT GetParamValueInfo(LONG lParamNumber, LONG lValueIndex, VARIANT_BOOL fLong, LONG* plValue, LONG* plID,
                            BSTR* pbstrText) override;

  // ---- XML hooks -------------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

protected:
  HRESULT OnInitialize(LONG lParam) override;

private:
  // The collection run over [start, end).
  HRESULT CollectRun(LONG start, LONG end);
  // A new Parameter object bound to this database's network and reader.
  HRESULT NewParameter(CComPtr<IParameter>& parameter);
  CComPtr<_INotifyParent> ReaderNotify();
  // The descriptor of a table entry under the lock rule of the lookups; E_INVALIDARG outside.
  HRESULT Descriptor(LONG number, const CParamInfo** info);
  // Appends the elements of the parameters of a collection with "Count".
  HRESULT AppendParameters(ICollection* parameters, bool fSimpleFormat);

  bool m_fCollected = false;
  CComPtr<ICollection> m_pParameters;
};
