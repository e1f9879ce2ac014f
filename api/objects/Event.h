// CEvent: one record of a reader's event log (coclass Event). The event database creates
// one per record it receives, binds it to the reader (_IInitialize, reader only) and hands
// it the reader's answer (_IDecode::_DecodeBytes); afterwards the event is only read.
//
// The record holds up to 50 bytes, multi-byte numbers least significant byte first:
//   0-3  time: seconds since 2000-01-01 00:00      4   event ID (top two bits: the class)
//   11   data type (EEventDataType)                 5-10, 12.. the data of that type
// Its values are read as numbered fields (GetField): 1 date, 2 data type, 3 ID, 4 class,
// 5 data, 10-13 user (card ID, card type, level, name), 20-21 parameter (number, value
// text), 30 a number, 40 a clock time.
//
// Free-threaded: the record and the description caches are guarded by the object's lock.
#pragma once

#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <array>
#include <string>

class CEvent;
using CEventXml = IXMLBaseImpl<CEvent, &CLSID_Event, IEvent, &IID_IEvent>;

class CEvent : public CEventXml,
               public CComCoClass<CEvent, &CLSID_Event>,
               public ISupportErrorInfoImpl<&IID_IEvent>,
               public _IDecode,
               public IInitializeSimpleImpl {
public:
  DECLARE_QUARNAPI_REGISTRY(Event)

  BEGIN_COM_MAP(CEvent)
    COM_INTERFACE_ENTRY(IEvent)
    COM_INTERFACE_ENTRY2(IDispatch, IEvent)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(_IDecode)
    COM_INTERFACE_ENTRY_CHAIN(CEventXml)
  END_COM_MAP()

  static constexpr std::size_t kRecordSize = 50;
  using Record = std::array<BYTE, kRecordSize>;

  // Field numbers of GetField.
  enum EField {
    efDate = 1,
    efDataType = 2,
    efID = 3,
    efClass = 4,
    efData = 5,
    efCardID = 10,
    efCardType = 11,
    efUserLevel = 12,
    efUserName = 13,
    efParameterNumber = 20,
    efParameterValue = 21,
    efNumber = 30,
    efClock = 40,
  };

  CEvent() = default;
  ~CEvent() override = default;

  // ---- IXMLBaseImpl hook ---------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;

  // ---- IEvent --------------------------------------------------------------------------
  HRESULT get_EventDatabase(IEventDatabase** ppintfEventDatabase) override;
  HRESULT get_ID(LONG* plID) override;
  HRESULT get_Date(DATE* pDate) override;
  HRESULT get_Class(EEventClass* peClass) override;
  HRESULT get_DataType(EEventDataType* peDataType) override;
  HRESULT get_Data(VARIANT* pvtData) override;
  HRESULT get_ExtraData(VARIANT* pvtExtraData) override;
  HRESULT get_Description(BSTR* pbstrDescription) override;
  HRESULT GetDescription(VARIANT_BOOL WithHTML, BSTR* pbstrDescription) override;
  HRESULT get_User(IUser** ppintfUser) override;
  HRESULT get_Parameter(IParameter** ppintfParameter) override;

  // ---- _IDecode ------------------------------------------------------------------------
  // Data: a safe array of bytes holding a reader's answer frame; its bytes from the
  // answer's data on (index 4) become the record.
  HRESULT _Decode(VARIANT Data) override;
  // Buffer: a reader's answer frame; Len - 4 bytes from its data (index 4) on become the
  // record, at most 50; the rest of the record is zero.
  HRESULT _DecodeBytes(BYTE* Buffer, LONG Len) override;

  // ---- internal ------------------------------------------------------------------------
  // A field as a VARIANT: S_OK, or S_FALSE with VT_EMPTY when the field does not apply.
  HRESULT GetField(int field, VARIANT* value);
  // A field as a 32-bit integer, 0 when it does not apply.
  LONG GetFieldLong(int field);
  // Fills the record directly (the first count bytes; the rest zero).
  void SetRecord(const BYTE* bytes, std::size_t count);
  // The record as 100 upper-case hexadecimal digits.
  std::u16string FormatRecordHex();
  // The record's bytes.
  Record RecordBytes() { return CopyRecord(); }

  // Seconds since 2000-01-01 00:00 as an automation date, and the text of a date in the
  // user's locale (empty when it cannot be converted).
  static DATE SecondsToDate(DWORD seconds);
  static std::u16string DateText(DATE date);

private:
  // An element with DateText(date), without a copy of the text.
  HRESULT AddDateElement(LPCOLESTR name, DATE date);
  // The Description element (GetDescription's text).
  HRESULT AddDescriptionElement();
  static HRESULT GetRecordField(const Record& record, int field, VARIANT* value);
  Record CopyRecord();
  HRESULT BuildDescription(bool html, std::u16string& result);
  CComPtr<IProximityReader> Reader() { return GetReaderLink(); }

  Record m_record{};
  CComBSTR m_bstrDescription;
  CComBSTR m_bstrDescriptionHTML;
};
