// CTimeBlock: one access period of a time scheme (coclass TimeBlock): day of the week, index
// 0-2 within the day, start and end minute (-1: not in use). Its scheme creates and fills it
// when it reads a day from the reader; Save asks the scheme to write the block's whole day.
//
// Free-threaded: the fields are guarded by the object's lock, which is not held while the
// scheme writes.
#pragma once

#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/ErrorInfo.h"

class CTimeBlock;
using CTimeBlockXml = IXMLBaseImpl<CTimeBlock, &CLSID_TimeBlock, ITimeBlock, &IID_ITimeBlock>;

class CTimeBlock : public CTimeBlockXml,
                   public CComCoClass<CTimeBlock, &CLSID_TimeBlock>,
                   public ISupportErrorInfoImpl<&IID_ITimeBlock>,
                   public IInitializeImpl {
public:
  // Minutes of a day; the largest start or end a block takes.
  static constexpr LONG kMinutesPerDay = 1440;

  DECLARE_QUARNAPI_REGISTRY(TimeBlock)

  BEGIN_COM_MAP(CTimeBlock)
    COM_INTERFACE_ENTRY(ITimeBlock)
    COM_INTERFACE_ENTRY2(IDispatch, ITimeBlock)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CTimeBlockXml)
  END_COM_MAP()

  // The key of a block in its scheme's collection.
  static LONG Key(LONG day, LONG index) { return (day << 8) + index; }

  // ---- ITimeBlock ---------------------------------------------------------------------------
  HRESULT get_TimeScheme(ITimeScheme** ppintfTimeScheme) override;
  HRESULT _Initialize(LONG Day, LONG Index, LONG TimeSchemeID, LONG StartTime, LONG EndTime) override;
  HRESULT get_Index(LONG* plIndex) override;
  HRESULT put_Index(LONG lIndex) override;
  HRESULT get_Day(ETimeSchemeDay* peDay) override;
  HRESULT put_Day(ETimeSchemeDay eDay) override;
  HRESULT get_StartTime(LONG* plStartTime) override;
  HRESULT put_StartTime(LONG lStartTime) override;
  HRESULT get_EndTime(LONG* plEndTime) override;
  HRESULT put_EndTime(LONG lEndTime) override;
  HRESULT Save(VARIANT_BOOL* pfSucceeded) override;
  HRESULT get_IsValid(VARIANT_BOOL* pfValid) override;

  // ---- XML hooks ----------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

private:
  HRESULT PutTime(LONG minutes, LONG& field);

  ETimeSchemeDay m_eDay = tsdUnknown;
  LONG m_lIndex = -1;
  LONG m_lStartTime = 0;
  LONG m_lEndTime = 0;
  LONG m_lTimeSchemeID = -1;
  bool m_fDirty = false;
};

// The element to read an object's values from: the current element itself when it carries
// the object's name, else its child of that name (an interchange document's main element
// holds the object's element), else the current element.
CComPtr<IXMLDOMNode> FindObjectElement(IXMLDOMElement* current, const char16_t* name);
