// CTimeScheme: one of a reader's time schemes (coclass TimeScheme): its ID 0-15 (-1 until the
// reader allocated one), its description, its change-detection code and its 21 time blocks
// (three per day of the week), read from the reader on first use and kept.
//
// The code: a scheme stamped by the program with _SetCode carries that code on the reader;
// a change through the API without a stamp writes code 0, which never validates. _SetCode
// acts only when given the fixed entry code below, which also stands for "no code".
//
// Free-threaded: the fields and the block collection are guarded by the object's lock,
// which is never held across a reader command.
#pragma once

#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "ScheduleCode.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/ErrorInfo.h"

class CTimeScheme;
using CTimeSchemeXml = IXMLBaseImpl<CTimeScheme, &CLSID_TimeScheme, ITimeScheme, &IID_ITimeScheme>;

class CTimeScheme : public CTimeSchemeXml,
                    public CComCoClass<CTimeScheme, &CLSID_TimeScheme>,
                    public ISupportErrorInfoImpl<&IID_ITimeScheme>,
                    public IInitializeImpl {
public:
  // The longest description the object takes; the reader keeps its first 21 characters.
  static constexpr std::size_t kMaxDescription = 25;

  CTimeScheme();
  ~CTimeScheme() override;

  DECLARE_QUARNAPI_REGISTRY(TimeScheme)

  BEGIN_COM_MAP(CTimeScheme)
    COM_INTERFACE_ENTRY(ITimeScheme)
    COM_INTERFACE_ENTRY2(IDispatch, ITimeScheme)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CTimeSchemeXml)
  END_COM_MAP()

  // Creates the time-block collection; a failure leaves none (the methods that need it fail).
  HRESULT FinalConstruct();

  // ---- ITimeScheme --------------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT _Initialize(LONG ID, BSTR Description) override;
  HRESULT _Decode(BYTE* pbBuffer, INT nLength) override;
  HRESULT get_ID(LONG* plID) override;
  HRESULT get_Description(BSTR* pbstrDescription) override;
  HRESULT put_Description(BSTR bstrDescription) override;
  HRESULT get_TimeBlocks(ICollection** ppintfTimeBlocks) override;
  HRESULT FindTimeBlock(ETimeSchemeDay Day, LONG Index, ITimeBlock** ppintfTimeBlock) override;
  HRESULT RemoveTimeBlocks(ETimeSchemeDay Day) override;
  HRESULT _OnTimeBlockSaved(ITimeBlock* pintfTimeBlock) override;
  HRESULT Save(VARIANT_BOOL* pfSucceeded) override;
  HRESULT SaveWholeDay(ETimeSchemeDay Day) override;
  HRESULT _ValidateCode(LONG lCode) override;
  HRESULT _SetCode(LONG lEntryCode, LONG lCode) override;

  // ---- XML hooks ----------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

  // Reader result of a write (CreateTimeScheme) to its error text.
  static const char16_t* WriteFailureText(HRESULT hr);
  // Reader result of a read (GetTimeScheme) to its error text.
  static const char16_t* ReadFailureText(HRESULT hr);

private:
  // Writes the description record (ID 0xFF for a new scheme) and hands the saved scheme to
  // the reader's list.
  HRESULT WriteDescription(VARIANT_BOOL* pfSucceeded);
  // Writes the three blocks of a day: `block` (with its key) in place of the collection's.
  HRESULT WriteDay(LONG day, ITimeBlock* block, LONG key);
  // Creates the three blocks of a day record into the collection; fires sptItemFound when
  // `announce` is set.
  HRESULT AddDayBlocks(LONG day, const BYTE* reply, bool announce);
  // A new time block bound to this scheme's network and reader.
  HRESULT CreateBlock(CComPtr<ITimeBlock>& block);

  LONG m_lID = -1;
  CComBSTR m_bstrDescription;
  bool m_fDirty = false;
  bool m_fBlocksCollected = false;
  CComPtr<ICollection> m_pTimeBlocks;
  CScheduleCode m_code;
};
