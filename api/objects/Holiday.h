// CHoliday: one holiday period (coclass Holiday): a description, a start date and an end
// date. A plain value object: the reader reads and writes holidays (get_Holidays,
// AddHolidays); clients create holidays themselves to hand a list to a reader. Nothing is
// validated here; the reader checks the values when they are written.
//
// Free-threaded: the fields are guarded by the object's lock.
#pragma once

#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/ErrorInfo.h"

class CHoliday;
using CHolidayXml = IXMLBaseImpl<CHoliday, &CLSID_Holiday, IHoliday, &IID_IHoliday>;

class CHoliday : public CHolidayXml,
                 public CComCoClass<CHoliday, &CLSID_Holiday>,
                 public ISupportErrorInfoImpl<&IID_IHoliday>,
                 public IInitializeSimpleImpl {
public:
  ~CHoliday() override;

  DECLARE_QUARNAPI_REGISTRY(Holiday)

  BEGIN_COM_MAP(CHoliday)
    COM_INTERFACE_ENTRY(IHoliday)
    COM_INTERFACE_ENTRY2(IDispatch, IHoliday)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CHolidayXml)
  END_COM_MAP()

  // ---- IHoliday -----------------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT _Initialize(BSTR Description, DATE StartDate, DATE EndDate) override;
  HRESULT get_Description(BSTR* pbstrDescription) override;
  HRESULT put_Description(BSTR bstrDescription) override;
  HRESULT put_StartDate(DATE StartDate) override;
  HRESULT get_StartDate(DATE* pStartDate) override;
  HRESULT put_EndDate(DATE EndDate) override;
  HRESULT get_EndDate(DATE* pEndDate) override;

  // ---- XML hooks ----------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

private:
  CComBSTR m_bstrDescription;
  DATE m_dateStart = 0.0;
  DATE m_dateEnd = 0.0;
};
