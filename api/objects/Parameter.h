// CParameter: one numbered parameter of one reader (coclass Parameter): its number, its type
// and size on the reader, its value, range, factory default and access rights. The parameter
// database makes it from the reader's answer to GetNVP (_Decode), or for writing a value that
// was not read (_Init); Save writes it with SetNVP and Refresh reads it again.
//
// Free-threaded: every field is guarded by the object's lock, which is never held across a
// reader command or a call into the parameter database's _OnParameterSaved. The lock order
// is parameter, then database (descriptions read the descriptor table through the database).
#pragma once

#include "InitializeImpl.h"
#include "QR9Reply.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

class CParameter;
using CParameterXml = IXMLBaseImpl<CParameter, &CLSID_Parameter, IParameter, &IID_IParameter>;

class CParameter : public CParameterXml,
                   public CComCoClass<CParameter, &CLSID_Parameter>,
                   public ISupportErrorInfoImpl<&IID_IParameter>,
                   public IInitializeImpl {
public:
  CParameter() = default;
  ~CParameter() override = default;

  DECLARE_QUARNAPI_REGISTRY(Parameter)

  BEGIN_COM_MAP(CParameter)
    COM_INTERFACE_ENTRY(IParameter)
    COM_INTERFACE_ENTRY2(IDispatch, IParameter)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CParameterXml)
  END_COM_MAP()

  using CParameterXml::ObjectLock;

  // The reader's answer to a request for a parameter it does not have (result byte 1).
  static constexpr HRESULT kNoSuchParameter = E_GENERALERROR;
  // Offsets in a GetNVP answer as the link's reply buffer holds it: the reader's data start
  // behind the result byte with the parameter number, the size and the attributes.
  static constexpr std::size_t kNumberIndex = CQR9Reply::kDataIndex;
  static constexpr std::size_t kSizeIndex = kNumberIndex + 1;
  static constexpr std::size_t kAttributesIndex = kNumberIndex + 2;
  static constexpr std::size_t kFieldsIndex = kNumberIndex + 3;
  // Attribute bits of a GetNVP answer (bits 0-1: ENVPType).
  static constexpr BYTE kAttrReadOnly = 0x08;
  static constexpr BYTE kAttrUser = 0x10;
  static constexpr BYTE kAttrInstaller = 0x20;
  static constexpr BYTE kAttrReset = 0x40;
  static constexpr BYTE kAttrAdditionalInfo = 0x80;

  // Time-of-day parameters (minutes since midnight), shown as times.
  static bool IsTimeOfDay(LONG number);

  // ---- IParameter ----------------------------------------------------------------------------
  HRESULT get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase) override;
  HRESULT get_Number(ENVP* peNumber) override;
  HRESULT get_Description(BSTR* pbstrDescription) override;
  HRESULT GetDescription(VARIANT_BOOL LongDescription, BSTR* pbstrDescription) override;
  HRESULT get_Value(VARIANT* pvtValue) override;
  HRESULT put_Value(VARIANT vtValue) override;
  HRESULT get_ValueDescription(BSTR* pbstrDescription) override;
  HRESULT get_Type(ENVPType* peType) override;
  HRESULT get_Size(SHORT* psSize) override;
  HRESULT get_Min(VARIANT* pvtMin) override;
  HRESULT get_Max(VARIANT* pvtMax) override;
  HRESULT get_Default(VARIANT* pvtDefault) override;
  HRESULT get_IsReadOnly(VARIANT_BOOL* pfReadOnly) override;
  HRESULT get_IsPassword(VARIANT_BOOL* pfPassword) override;
  HRESULT get_IsModified(VARIANT_BOOL* pfModified) override;
  HRESULT get_CanBeChangedByUser(VARIANT_BOOL* pfChangeable) override;
  HRESULT get_CanBeChangedByInstaller(VARIANT_BOOL* pfChangeable) override;
  HRESULT get_IsResetRequired(VARIANT_BOOL* pfResetRequired) override;
  HRESULT get_AdditionalInfoPresent(VARIANT_BOOL* pfPresent) override;
  HRESULT _Decode(BYTE* pbBuffer, INT nLen, LONG lFlags) override;
  HRESULT _Init(ENVP nvp, ENVPType Type, VARIANT Value, VARIANT_BOOL fReadOnly, LONG lFlags) override;
  HRESULT Save(VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override;
  HRESULT Refresh() override;

  // ---- XML hooks -------------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

private:
  // A getter's common start: E_POINTER, else E_UNEXPECTED while the record is empty (under the lock).
  HRESULT CheckFilled(const void* out);
  // A 32-bit raw field as the value getter gives it: VT_UI1 for size 1, VT_UI2 for 2, else VT_I4.
  void SizedVariant(DWORD value, VARIANT* out) const;
  HRESULT GetValueLocked(VARIANT* out);

  bool m_fModified = false;
  LONG m_lNumber = nvpUnknown;
  LONG m_lType = ntUnknown;
  SHORT m_sSize = 0;
  DWORD m_dwMin = 0;
  DWORD m_dwMax = 0;
  DWORD m_dwDefault = 0;
  DWORD m_dwValue = 0;
  CComBSTR m_bstrText;
  bool m_fReadOnly = false;
  bool m_fChangeableByUser = false;
  bool m_fChangeableByInstaller = false;
  bool m_fResetRequired = false;
  bool m_fAdditionalInfo = false;
  bool m_fPassword = false;
};
