#include "ProximityReader.h"

#include "Application.h"
#include "ApiTiming.h"
#include "BoundObject.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "HardwareControl.h"
#include "Holiday.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "ReportError.h"
#include "TimeScheme.h"
#include "UserImport.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#define READER_ERROR(hr, ...) \
  ReportError(IID_IProximityReader, CLSID_ProximityReader, __FILE__, __LINE__, (hr), __VA_ARGS__)

namespace {

using quarn::api::IsTrue;
using quarn::api::ToVariantBool;
using quarn::api::kDefaultTries;

constexpr HRESULT kPasswordRefused = E_GENERALERROR;  // the reader's result byte 1
constexpr DWORD kLogonRetryPauseMs = 1100;
constexpr DWORD kModePollPauseMs = 250;
constexpr DWORD kNoAnswerPauseMs = 1100;
constexpr DWORD kInterruptBootingMs = 4000;
constexpr DWORD kTurboModePauseMs = 1200;
constexpr DWORD kChangeSettingsTime = 5000;
constexpr std::size_t kMaxNameLength = 30;
constexpr DATE kClockEpoch = 36526.0;  // 2000-01-01 00:00:00 as an automation date

const char16_t kNotConnected[] = u"Error, the network this reader is attached to, was not connected.";

bool EqualsIgnoringAsciiCase(const OLECHAR* a, const char16_t* b)
{
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

HRESULT ToInteger(const VARIANT& value, VARTYPE vt, VARIANT* out)
{
  VariantInit(out);
  return VariantChangeType(out, &value, 0, vt);
}

}  // namespace

CProximityReader::CProximityReader() = default;

CProximityReader::~CProximityReader() = default;

void CProximityReader::FinalRelease()
{
  // The sub-objects go with the destructor, in the reverse of their declaration order.
  ObjectLock lock(this);
  m_lPassword = -1;
}

// ---- helpers ------------------------------------------------------------------------------------

HRESULT CProximityReader::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries, WORD timeoutIndex,
                                   LONG* replyLength)
{
  return GetNetworkPtr()->Transact(reply, message, noReply, tries, timeoutIndex, replyLength);
}

HRESULT CProximityReader::ReportNotConnected()
{
  return READER_ERROR(E_FAIL, kNotConnected);
}

template <class I>
HRESULT CProximityReader::GetSubObject(CComPtr<I>& field, REFCLSID clsid, I** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  CComPtr<_ICommunication> link = GetNetworkLink();
  if (!link)
    return ReportNotConnected();
  auto made = [this, &field, out] {
    ObjectLock lock(this);
    if (!field)
      return false;
    *out = field;
    (*out)->AddRef();
    return true;
  };
  if (made())
    return S_OK;
  // A sub-object's set-up may ask the reader (the user database reads its facts), so it runs
  // under a lock of its own: the object's lock stays free for the calls of other threads
  // (the logon state, the address) while the line is busy. A critical section, like the
  // object's lock, so that a wait for it keeps serving the apartment's incoming calls.
  quarn::platform::CritSecLock creating(m_subObjectCreation.m_sec);
  if (made())  // another thread made it meanwhile
    return S_OK;
  CComPtr<I> object;
  HRESULT hr = object.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr))
    return hr;
  CComPtr<_IInitialize> init;
  hr = object->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  if (FAILED(hr))
    return hr;
  CComPtr<IReaderNetwork> network;
  link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  hr = init->_Initialize(network, static_cast<IProximityReader*>(this), 0);
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  field = object;
  *out = field;
  (*out)->AddRef();
  return S_OK;
}

HRESULT CProximityReader::GetParameterValue(LONG number, VARIANT* value)
{
  VariantInit(value);
  CComPtr<IParameterDatabase> database;
  HRESULT hr = get_ParameterDatabase(&database);
  if (FAILED(hr))
    return hr;
  if (!database)
    return E_FAIL;
  CComPtr<IParameter> parameter;
  hr = database->FindParameter(static_cast<ENVP>(number), &parameter);
  if (FAILED(hr))
    return hr;
  if (!parameter)
    return E_FAIL;
  return parameter->get_Value(value);
}

HRESULT CProximityReader::GetParameterInteger(LONG number, VARTYPE vt, VARIANT* value)
{
  CComVariant raw;
  HRESULT hr = GetParameterValue(number, &raw);
  if (FAILED(hr)) {
    VariantInit(value);
    return hr;
  }
  return ToInteger(raw, vt, value);
}

// ---- XML content ------------------------------------------------------------------------------

CComPtr<_INotifyParent> CProximityReader::ApplicationNotify()
{
  CComPtr<_INotifyParent> notify;
  CComPtr<IReaderNetwork> network;
  CComPtr<IApplication> application;
  if (SUCCEEDED(get_Network(&network)) && network && SUCCEEDED(network->get_Application(&application)) && application)
    application->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&notify));
  return notify;
}

HRESULT CProximityReader::AddChildElement(IUnknown* object, bool fSimpleFormat)
{
  CComPtr<IXMLBase> xml;
  if (!object || FAILED(object->QueryInterface(IID_IXMLBase, reinterpret_cast<void**>(&xml))) || !xml)
    return S_FALSE;
  CComPtr<IDispatch> element;
  if (FAILED(xml->GetXMLDomElement(IsTypedBuild() ? VARIANT_TRUE : VARIANT_FALSE,
                                   fSimpleFormat ? VARIANT_TRUE : VARIANT_FALSE, &element)) ||
      !element)
    return S_FALSE;
  HRESULT hr = AppendChildElement(element);
  return hr == E_INVALIDARG ? S_FALSE : hr;  // no DOM element: nothing appended
}

HRESULT CProximityReader::AddChildElements(ICollection* collection, bool fSimpleFormat)
{
  if (!collection)
    return S_FALSE;
  return AppendItemElements(quarn::api::CollectionItems(collection), fSimpleFormat);
}

HRESULT CProximityReader::GenerateXML(bool fSimpleFormat)
{
  {
    ObjectLock lock(this);
    AddElementString(u"Name", m_bstrName.m_str ? m_bstrName.m_str : u"");
    AddElementLong(u"SerialNumber", m_lSerialNumber);
    AddElementLong(u"NetworkAddress", m_sNetworkAddress);
    AddElementLong(u"SoftwareConfiguration", m_lSoftwareConfiguration);
    AddElementLong(u"FileSystem", m_sFileSystem);
  }
  static const struct {
    const char16_t* name;
    EVersionType type;
  } versions[] = {{u"BootloaderVersion", vtBootloader}, {u"OSVersion", vtOS}, {u"ApplicationVersion", vtApplication}};
  for (const auto& v : versions) {
    SHORT version = 0;
    GetVersion(v.type, &version);
    AddElementLong(v.name, version);
  }
  CComPtr<IUserDatabase> users;
  if (get_UserDatabase(&users) == S_OK && users)
    AddChildElement(users, fSimpleFormat);
  CComPtr<IParameterDatabase> parameters;
  if (SUCCEEDED(get_ParameterDatabase(&parameters)) && parameters)
    AddChildElement(parameters, fSimpleFormat);
  CComPtr<ICollection> holidays;
  if (SUCCEEDED(get_Holidays(&holidays)) && holidays)
    AddChildElements(holidays, fSimpleFormat);
  return S_OK;
}

namespace {

// The first child element called `name`, else the one called `alternative`.
CComPtr<IXMLDOMNode> FindChild(IXMLDOMNode* parent, const char16_t* name, const char16_t* alternative = nullptr)
{
  CComPtr<IXMLDOMNode> node;
  if (parent->selectSingleNode(CComBSTR(name), &node) == S_OK && node)
    return node;
  node.Release();
  if (alternative && parent->selectSingleNode(CComBSTR(alternative), &node) == S_OK && node)
    return node;
  return nullptr;
}

template <class I>
HRESULT PutElement(I* object, IXMLDOMNode* node)
{
  CComPtr<IDispatch> element;
  node->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&element));
  return object->put_XMLDomElement(element);
}

}  // namespace

HRESULT CProximityReader::ParseXML()
{
  Fire_OnProcessStarted(ptUploading);
  CComPtr<IXMLDOMNode> current(CurrentElement());
  if (!current) {
    Fire_OnProcessFinished(ptUploading, E_UNEXPECTED);
    return E_UNEXPECTED;
  }
  // A document's main element or the reader's own element.
  current = quarn::api::ImportedReaderElement(current);
  bool complete = true;

  if (CComPtr<IXMLDOMNode> node = quarn::api::ImportedUserDatabase(current)) {
    CComPtr<IUserDatabase> users;
    if (get_UserDatabase(&users) == S_OK && users) {
      HRESULT hr = PutElement(users.p, node);
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptUploading, hr);
        return hr;
      }
      if (hr == S_FALSE)
        complete = false;
    }
  }

  if (CComPtr<IXMLDOMNode> node = FindChild(current, u"ParameterDatabase", u"parameters")) {
    CComPtr<IParameterDatabase> parameters;
    HRESULT hr = get_ParameterDatabase(&parameters);
    if (SUCCEEDED(hr) && parameters)
      hr = PutElement(parameters.p, node);
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptUploading, hr);
      return hr;
    }
  }

  std::vector<CComPtr<IXMLDOMNode>> holidayNodes;
  {
    ObjectLock lock(this);
    CComPtr<IXMLDOMNode> child;
    current->get_firstChild(&child);
    while (child) {
      LONG type = 0;
      CComBSTR name;
      if (SUCCEEDED(child->get_nodeType(&type)) && type == 1 && SUCCEEDED(child->get_nodeName(&name)) && name &&
          std::u16string_view(name.m_str) == u"Holiday")
        holidayNodes.push_back(child);
      CComPtr<IXMLDOMNode> next;
      child->get_nextSibling(&next);
      child = next;
    }
  }
  if (!holidayNodes.empty()) {
    CComPtr<ICollection> holidays;
    if (SUCCEEDED(quarn::api::CreateCollection(holidays)) && holidays) {
      CComPtr<IReaderNetwork> network;
      get_Network(&network);
      for (IXMLDOMNode* node : holidayNodes) {
        CComPtr<IHoliday> holiday;
        CComPtr<_IInitialize> init;
        if (FAILED(holiday.CoCreateInstance(CLSID_Holiday, nullptr, CLSCTX_ALL)) ||
            FAILED(holiday->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init))))
          continue;
        init->_Initialize(network, static_cast<IProximityReader*>(this), 0);
        PutElement(holiday.p, node);
        CComVariant item(static_cast<IDispatch*>(holiday.p));
        holidays->Add(item);
      }
      // A failure here is the import's failure, as for the databases above.
      HRESULT hr = RemoveHolidays();
      if (SUCCEEDED(hr))
        hr = AddHolidays(holidays);
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptUploading, hr);
        return hr;
      }
    }
  }

  const HRESULT result = complete ? S_OK : S_FALSE;
  Fire_OnProcessFinished(ptUploading, result);
  return result;
}

HRESULT CProximityReader::ImportFile(BSTR bstrFilename, EUploadOptions eOptions)
{
  Fire_OnProcessStarted(ptUploading);
  CComPtr<IUserDatabase> users;
  HRESULT hr = S_OK;
  if (get_UserDatabase(&users) == S_OK && users) {
    hr = users->Upload(bstrFilename, ftCSV, eOptions, VARIANT_FALSE);
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptUploading, hr);
      return hr;
    }
  }
  Fire_OnProcessFinished(ptUploading, hr);
  return S_FALSE;
}

HRESULT CProximityReader::OnUploadFailed(HRESULT hr)
{
  Fire_OnProcessStarted(ptUploading);
  Fire_OnProcessFinished(ptUploading, hr);
  return hr;
}

HRESULT CProximityReader::_OnSubProcessInfo(EProcessType ProcessType, IDispatch* BaseObject,
                                            ESubProcessType SubProcessType, VARIANT Info)
{
  CComPtr<_INotifyParent> parent;
  if (ProcessType == ptSearchingUsers || ProcessType == ptSearchingEvents)
    parent = ApplicationNotify();
  return Fire_OnProcessInfo(ProcessType, SubProcessType, Info, parent, BaseObject);
}

// ---- identity -----------------------------------------------------------------------------------

HRESULT CProximityReader::OnInitialize(LONG lParam)
{
  ObjectLock lock(this);
  if (lParam == 0) {
    CComBSTR name;
    get_Name(&name);
    LONG serial = 0;
    get_SerialNumber(&serial);
  }
  CComObject<CCollection>* collection = nullptr;
  HRESULT hr = CComObject<CCollection>::CreateInstance(&collection);
  if (FAILED(hr))
    return hr;
  m_pTimeSchemes.Release();
  return collection->QueryInterface(IID_ICollection, reinterpret_cast<void**>(&m_pTimeSchemes));
}

HRESULT CProximityReader::get_Network(IReaderNetwork** ppintfNetwork)
{
  if (!ppintfNetwork)
    return E_POINTER;
  *ppintfNetwork = nullptr;
  ObjectLock lock(this);
  CComPtr<_ICommunication> link = GetNetworkLink();
  if (!link)
    return ReportNotConnected();
  return link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(ppintfNetwork));
}

HRESULT CProximityReader::get_Name(BSTR* pbstrName)
{
  if (!pbstrName)
    return E_POINTER;
  *pbstrName = nullptr;
  {
    ObjectLock lock(this);
    if (m_bstrName.Length() != 0)
      return m_bstrName.CopyTo(pbstrName);
  }
  if (!GetNetworkLink())
    return ReportNotConnected();
  CQR9MessageGetQR9Name message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while retrieving the reader name.");
  if (hr == S_INPROGRESS)
    return hr;
  // Name characters follow the result byte; the length byte counts three bytes that are no name
  // (the command byte, the result byte and the field's terminator).
  std::size_t count = reply[2] > 3 ? reply[2] - 3u : 0u;
  const std::size_t dataEnd = static_cast<std::size_t>(length) - 1;  // the checksum
  const std::size_t available = dataEnd > CQR9Reply::kDataIndex ? dataEnd - CQR9Reply::kDataIndex : 0u;
  count = std::min({count, kMaxNameLength, available});
  std::u16string name;
  for (std::size_t i = 0; i < count; ++i)
    name.push_back(static_cast<char16_t>(reply[CQR9Reply::kDataIndex + i]));
  while (!name.empty() && (name.back() == u' ' || name.back() == u'\0'))
    name.pop_back();
  ObjectLock lock(this);
  m_bstrName = std::u16string_view(name);
  return m_bstrName.CopyTo(pbstrName);
}

HRESULT CProximityReader::put_Name(BSTR bstrName)
{
  if (!GetNetworkLink())
    return ReportNotConnected();
  CComPtr<IParameterDatabase> database;
  HRESULT hr = get_ParameterDatabase(&database);
  if (FAILED(hr))
    return hr;
  CComPtr<IParameter> parameter;
  hr = database->FindParameter(nvpDeviceName, &parameter);
  if (FAILED(hr))
    return hr;
  if (!parameter)
    return E_FAIL;  // the reader has no name parameter
  CComVariant value(bstrName ? bstrName : u"");
  hr = parameter->put_Value(value);
  if (FAILED(hr))
    return hr;
  VARIANT_BOOL saved = VARIANT_FALSE;
  hr = parameter->Save(VARIANT_FALSE, &saved);
  if (hr == S_OK) {
    // The name as the reader keeps it: cut at the parameter's size.
    SHORT size = 0;
    parameter->get_Size(&size);
    const std::u16string_view name(bstrName ? bstrName : u"", SysStringLen(bstrName));
    ObjectLock lock(this);
    m_bstrName = name.substr(0, static_cast<std::size_t>(size > 0 ? size : 0));
  }
  return hr;
}

HRESULT CProximityReader::_SetName(BSTR bstrName)
{
  ObjectLock lock(this);
  m_bstrName = bstrName ? bstrName : u"";
  return S_OK;
}

HRESULT CProximityReader::get_SerialNumber(LONG* plSerialNumber)
{
  return GetSerialNumber(VARIANT_FALSE, plSerialNumber);
}

HRESULT CProximityReader::GetSerialNumber(VARIANT_BOOL fRefresh, LONG* plSerialNumber)
{
  if (!plSerialNumber)
    return E_POINTER;
  *plSerialNumber = 0;
  if (fRefresh == 0) {
    ObjectLock lock(this);
    if (m_lSerialNumber != -1) {
      *plSerialNumber = m_lSerialNumber;
      return S_OK;
    }
  }
  if (!GetNetworkLink())
    return ReportNotConnected();
  CQR9MessageGetQR9SerialNumber message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  if (hr == S_INPROGRESS)
    return hr;
  DWORD serial = 0;
  CQR9Reply answer;
  if (SUCCEEDED(hr) && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                        !answer.GetU32LE(CQR9Reply::kDataIndex, &serial)))
    hr = E_FAIL;  // an answer too short to hold the number is no number
  if (FAILED(hr)) {
    // The reader's memory holds the number too.
    CComPtr<IMemoryAccess> memory;
    if (FAILED(get_MemoryAccess(&memory)) || !memory)
      return READER_ERROR(
        hr, u"Error while retrieving the serial number of the reader (could not get memory access object).");
    CComBSTR property(u"SerialNumber");
    CComVariant value;
    hr = memory->_GetMemoryProperty(property, &value);
    CComVariant number;
    if (SUCCEEDED(hr))
      hr = ToInteger(value, VT_I4, &number);
    if (FAILED(hr))
      return READER_ERROR(hr, u"Error while retrieving the serial number of the reader (could not get serial from SA).");
    serial = static_cast<DWORD>(number.lVal);
  }
  ObjectLock lock(this);
  m_lSerialNumber = static_cast<LONG>(serial);
  *plSerialNumber = m_lSerialNumber;
  return S_OK;
}

HRESULT CProximityReader::get_NetworkAddress(SHORT* psNetworkAddress)
{
  if (!psNetworkAddress)
    return E_POINTER;
  ObjectLock lock(this);
  *psNetworkAddress = m_sNetworkAddress;
  return S_OK;
}

HRESULT CProximityReader::_SetNetworkAddress(SHORT NetworkAddress)
{
  if (static_cast<WORD>(NetworkAddress) > 255)
    return READER_ERROR(E_INVALIDARG, u"Error, the networkaddress should be a value between 0 and 255!");
  ObjectLock lock(this);
  m_sNetworkAddress = NetworkAddress;
  // A bound object's helper follows at once; an unbound one learns the address when it is made.
  if (IsBound())
    GetNetworkPtr()->SetAddress(static_cast<WORD>(NetworkAddress));
  return S_OK;
}

HRESULT CProximityReader::ChangeNetworkAddress(SHORT NewNetworkAddress, VARIANT_BOOL ResetNow,
                                               VARIANT_BOOL ChangeAsync)
{
  SHORT current;
  {
    ObjectLock lock(this);
    current = m_sNetworkAddress;
  }
  if (NewNetworkAddress == current)
    return S_FALSE;
  // The new address is stored in the reader: one outside the bus's range would lose the reader.
  if (static_cast<WORD>(NewNetworkAddress) > 255)
    return READER_ERROR(E_INVALIDARG, u"Error, the networkaddress should be a value between 0 and 255!");
  CComPtr<IReaderNetwork> network;
  if (FAILED(get_Network(&network)) || !network)
    return ReportNotConnected();
  CComPtr<IProximityReader> other;
  if (network->FindReader(NewNetworkAddress, &other) == S_OK)
    return E_INVALIDARG;
  other.Release();

  if (IsTrue(ChangeAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args) {
      VariantInit(&a);
      a.vt = VT_I2;
    }
    args[0].iVal = NewNetworkAddress;
    args[1].iVal = ResetNow;
    args[2].iVal = VARIANT_FALSE;
    bool wasBusy;
    {
      ObjectLock lock(this);
      wasBusy = std::exchange(m_fAddressChangeBusy, true);
    }
    HRESULT hr = StartAsyncMethodAfterEnd(!wasBusy, kSlotChangeNetworkAddress, u"ChangeNetworkAddress", args, 3,
                                          ptChangingNetworkAddress, nullptr);
    if (FAILED(hr) && (!wasBusy || !IsRunning(kSlotChangeNetworkAddress))) {
      ObjectLock lock(this);
      m_fAddressChangeBusy = false;
    }
    return hr;
  }

  // The change counts as ended before its end is reported, so that a start made on the end
  // waits for this run's worker instead of being refused.
  auto finish = [this](HRESULT hr) {
    {
      ObjectLock lock(this);
      m_fAddressChangeBusy = false;
    }
    Fire_OnProcessFinished(ptChangingNetworkAddress, hr);
    return hr;
  };
  Fire_OnProcessStarted(ptChangingNetworkAddress);
  CComPtr<IParameterDatabase> database;
  HRESULT hr = get_ParameterDatabase(&database);
  CComPtr<IParameter> parameter;
  if (SUCCEEDED(hr))
    hr = database->FindParameter(nvpNetworkAddress, &parameter);
  if (SUCCEEDED(hr) && !parameter)
    hr = E_FAIL;  // the reader has no address parameter
  if (FAILED(hr))
    return finish(hr);
  CComVariant value(NewNetworkAddress);
  hr = parameter->put_Value(value);
  if (SUCCEEDED(hr)) {
    VARIANT_BOOL saved = VARIANT_FALSE;
    hr = parameter->Save(VARIANT_FALSE, &saved);
  }
  if (SUCCEEDED(hr)) {
    {
      ObjectLock lock(this);
      m_sPendingNetworkAddress = NewNetworkAddress;
    }
    network->_ChangeReaderAddress(current, NewNetworkAddress);
    if (IsTrue(ResetNow))
      hr = Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, nullptr);
    else
      hr = S_OK;
  }
  return finish(hr);
}

// ---- logon --------------------------------------------------------------------------------------

HRESULT CProximityReader::Logon(ELogonLevel LogonLevel, LONG PinCode, VARIANT_BOOL AutoAuthorize,
                                VARIANT_BOOL* pfSucceeded)
{
  {
    ObjectLock lock(this);
    if (!GetNetworkLink())
      return ReportNotConnected();
  }
  if (LogonLevel == llUnknown)
    return READER_ERROR(E_INVALIDARG, u"Error, incorrect user level specified.");
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    m_fLoggedOn = false;
  }
  CQR9MessageLogon message(LogonLevel, PinCode);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (hr == kPasswordRefused)
    return S_FALSE;
  if (hr == E_TIMEOUT) {
    Sleep(kLogonRetryPauseMs);
    hr = Transact(reply, message, FALSE, 1, atTimeoutNormal);
    if (hr == kPasswordRefused)
      return S_FALSE;
  }
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error, logon failed!");
  {
    ObjectLock lock(this);
    m_eLogonLevel = LogonLevel;
    m_fAutoAuthorize = IsTrue(AutoAuthorize);
    // Kept for the reader's own re-logons after a reset, a file-system or a speed change,
    // whatever the automatic re-logon says; never written anywhere.
    m_lPassword = PinCode;
    m_fLoggedOn = true;
  }
  if (hr == S_INPROGRESS)
    return hr;
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

HRESULT CProximityReader::ReLogon()
{
  LONG password;
  ELogonLevel level;
  bool autoAuthorize;
  {
    ObjectLock lock(this);
    password = m_lPassword;
    level = m_eLogonLevel;
    autoAuthorize = m_fAutoAuthorize;
    m_fLoggedOn = false;
  }
  if (password == -1 && !autoAuthorize)
    return READER_ERROR(E_UNEXPECTED, u"Error, first call Logon before calling this method and make sure the "
                                      u"AutoLogon option is turned on!");
  return Logon(level, password, ToVariantBool(autoAuthorize), nullptr);
}

HRESULT CProximityReader::Logoff()
{
  if (!GetNetworkLink())
    return ReportNotConnected();
  ELogonLevel level;
  {
    ObjectLock lock(this);
    level = m_eLogonLevel;
  }
  CQR9MessageLogoff message(level);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error, logoff failed!");
  ObjectLock lock(this);
  m_lPassword = -1;
  m_fLoggedOn = false;
  return hr;
}

HRESULT CProximityReader::get_IsLoggedOn(VARIANT_BOOL* pfLoggedOn)
{
  ObjectLock lock(this);
  if (pfLoggedOn)
    *pfLoggedOn = ToVariantBool(m_fLoggedOn);
  return m_fLoggedOn ? S_OK : S_FALSE;
}

HRESULT CProximityReader::get_AutoAuthorize(VARIANT_BOOL* pfStatus)
{
  if (!pfStatus)
    return E_POINTER;
  ObjectLock lock(this);
  *pfStatus = ToVariantBool(m_fAutoAuthorize);
  return m_fAutoAuthorize ? S_OK : S_FALSE;
}

HRESULT CProximityReader::get_LogonLevel(ELogonLevel* peLogonLevel)
{
  if (!peLogonLevel)
    return E_POINTER;
  ObjectLock lock(this);
  *peLogonLevel = m_eLogonLevel;
  return S_OK;
}

// ---- clock --------------------------------------------------------------------------------------

DATE CProximityReader::ClockSecondsToDate(DWORD seconds)
{
  return kClockEpoch + static_cast<double>(seconds) / 86400.0;
}

bool CProximityReader::DateToClockSeconds(DATE date, DWORD* seconds)
{
  const double value = std::round((date - kClockEpoch) * 86400.0);  // halves away from zero
  if (!(value >= 0.0 && value <= 4294967295.0))
    return false;
  *seconds = static_cast<DWORD>(value);
  return true;
}

HRESULT CProximityReader::get_Time(DATE* pDate)
{
  if (!pDate)
    return E_POINTER;
  *pDate = 0;
  CQR9MessageGetRTCTime message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  DWORD seconds = 0;
  CQR9Reply answer;
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     !answer.GetU32LE(CQR9Reply::kDataIndex, &seconds)))
    hr = E_FAIL;  // an answer without the four clock bytes
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while getting the realtime clock value.");
  if (hr == S_INPROGRESS)
    return hr;
  *pDate = ClockSecondsToDate(seconds);
  return S_OK;
}

HRESULT CProximityReader::put_Time(DATE Date)
{
  DWORD seconds = 0;
  // The clock counts from 2000 in 32 bits; anything else would set a wrong time.
  if (!DateToClockSeconds(Date, &seconds))
    return READER_ERROR(E_INVALIDARG, u"Error while setting the realtime clock");
  CQR9MessageSetRTCTime message(seconds);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while setting the realtime clock");
  return hr;
}

// ---- reset and boot loader ----------------------------------------------------------------------

HRESULT CProximityReader::Reset(VARIANT_BOOL ResetAsync, VARIANT_BOOL ActivateBootloader, VARIANT_BOOL DoNotPoll,
                                VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  if (IsTrue(ResetAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args) {
      VariantInit(&a);
      a.vt = VT_I2;
    }
    args[0].iVal = VARIANT_FALSE;
    args[1].iVal = ActivateBootloader;
    args[2].iVal = VARIANT_FALSE;
    HRESULT hr = StartAsyncMethod(kSlotReset, u"Reset", args, 3, ptResetting, nullptr);
    if (SUCCEEDED(hr) && pfSucceeded)
      *pfSucceeded = VARIANT_TRUE;
    return hr;
  }
  if (IsTrue(ActivateBootloader)) {
    HRESULT hr = ResetAndWait(smBootloader, -1, 15000, false, true, true, true);
    if (hr == S_OK) {
      if (pfSucceeded)
        *pfSucceeded = VARIANT_TRUE;
      return S_OK;
    }
    return READER_ERROR(E_WRONGHWMODE, u"Error, failed to activate the bootloader mode.");
  }
  HRESULT hr;
  if (!IsTrue(DoNotPoll)) {
    SHORT pending;
    {
      ObjectLock lock(this);
      pending = m_sPendingNetworkAddress;
    }
    hr = ResetAndWait(smApplication, pending, 20000, false, true, true, false);
    if (hr == S_OK && pending != -1) {
      ObjectLock lock(this);
      m_sPendingNetworkAddress = -1;
    }
  } else {
    hr = ResetAndWait(smApplication, -1, 7000, true, false, true, false);
  }
  if (hr == S_OK && pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

HRESULT CProximityReader::FinishReset(HRESULT result, bool locked)
{
  if (locked)
    GetNetworkPtr()->Unlock();
  Fire_OnProcessFinished(ptResetting, result);
  return result;
}

HRESULT CProximityReader::ResetAndWait(ESoftwareMode mode, SHORT newAddress, DWORD attemptMs, bool noPoll,
                                       bool fastPoll, bool sendReset, bool bootloader)
{
  Fire_OnProcessStarted(ptResetting);
  CNetworkPtr* network = GetNetworkPtr();
  bool locked = false;
  if (bootloader) {
    HRESULT hr = network->Lock();
    if (FAILED(hr))
      return FinishReset(hr, false);
    locked = true;
  }
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD start = GetTickCount();
    if (sendReset) {
      CQR9MessageReset message;
      HRESULT hr = network->Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
      if (FAILED(hr)) {
        FinishReset(hr, locked);
        return READER_ERROR(hr, u"Error resetting the reader");
      }
    }
    if (static_cast<WORD>(newAddress) <= 255) {
      HRESULT hr = _SetNetworkAddress(newAddress);
      if (FAILED(hr))
        return FinishReset(hr, locked);
      network->SetAddress(static_cast<WORD>(newAddress));
    }
    CComPtr<IEventDatabase> events;
    CComPtr<IUserDatabase> users;
    CComPtr<IParameterDatabase> parameters;
    {
      ObjectLock lock(this);
      events = m_pEventDatabase;
      users = m_pUserDatabase;
      parameters = m_pParameterDatabase;
    }
    if (events)
      events->_InternalReset();
    if (users)
      users->_InternalReset();
    if (parameters)
      parameters->_InternalReset();
    {
      ObjectLock lock(this);
      m_lReaderCardOptions = -1;
      m_lRFIDMode = rmReceive;
      m_fLoggedOn = false;
    }
    if (noPoll)
      return FinishReset(S_OK, locked);

    for (;;) {
      ESoftwareMode current = smUnknown;
      INT version = 0;
      const HRESULT hr = _GetSoftwareMode(&current, &version, ToVariantBool(fastPoll));
      if (hr == S_OK && current == mode) {
        if (mode == smApplication) {
          ReLogon();  // a reader that was logged on with auto-authorize is logged on again
          SetErrorInfo(0, nullptr);
          return FinishReset(S_OK, locked);
        }
        if (!bootloader)
          return FinishReset(S_OK, locked);
        CQR9MessageActivateBootLoader activate;
        const HRESULT hrActivate = network->Transact(reply, activate, FALSE, kDefaultTries, atTimeoutNormal);
        if (SUCCEEDED(hrActivate))
          return FinishReset(S_OK, locked);
        FinishReset(hrActivate, locked);
        return READER_ERROR(hrActivate, u"Error while activating the bootloader mode during reset.");
      }
      const DWORD pause = hr == S_OK ? kModePollPauseMs : kNoAnswerPauseMs;
      const DWORD beforeProgress = GetTickCount();
      FireProgressInfo(ptResetting, static_cast<LONG>(beforeProgress - start), static_cast<LONG>(attemptMs));
      const DWORD spent = GetTickCount() - beforeProgress;
      if (spent < pause)
        Sleep(pause - spent);
      if (GetTickCount() - start >= attemptMs)
        break;
    }
  }
  if (locked)
    network->Unlock();
  Fire_OnProcessFinished(ptResetting, E_TIMEOUT);
  return S_FALSE;
}

HRESULT CProximityReader::get_IsResetting(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = IsRunning(kSlotReset) ? csBusy : csReady;
  return S_OK;
}

HRESULT CProximityReader::InterruptBooting(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  const DWORD start = GetTickCount();
  for (;;) {
    ESoftwareMode mode = smUnknown;
    INT version = 0;
    const HRESULT hr = _GetSoftwareMode(&mode, &version, VARIANT_TRUE);
    if (hr == S_OK && mode == smBootloader)
      break;
    Sleep(hr == S_OK ? kModePollPauseMs : kNoAnswerPauseMs);
    if (GetTickCount() - start >= kInterruptBootingMs)
      return S_FALSE;
  }
  CQR9MessageActivateBootLoader message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while activating the interrupting the boot process.");
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

// ---- software mode, versions and properties -------------------------------------------------------

HRESULT CProximityReader::_GetSoftwareMode(ESoftwareMode* Mode, INT* VersionNumber, VARIANT_BOOL Fast)
{
  if (!Mode || !VersionNumber)
    return E_POINTER;
  const bool fast = IsTrue(Fast);
  CQR9MessageReportPresence message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr =
    Transact(reply, message, FALSE, fast ? 1 : kDefaultTries, fast ? atTimeoutShort : atTimeoutNormal, &length);
  if (fast && hr == E_TIMEOUT)
    return S_FALSE;
  CQR9Reply answer;
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     answer.Type() != QR9_ANSWER_PRESENCE))
    hr = E_FAIL;  // anything but a presence answer tells no mode
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while determine the Software mode.");
  if (hr == S_INPROGRESS)
    return hr;
  const BYTE mode = reply[2];
  *Mode = mode == smBootloader || mode == smApplication ? static_cast<ESoftwareMode>(mode) : smUnknown;
  *VersionNumber = reply[3] * 256 + reply[4];
  return S_OK;
}

HRESULT CProximityReader::get_SoftwareMode(ESoftwareMode* peMode)
{
  if (!peMode)
    return E_POINTER;
  ESoftwareMode mode = smUnknown;
  INT version = 0;
  *peMode = _GetSoftwareMode(&mode, &version, VARIANT_FALSE) == S_OK ? mode : smNoReaderFound;
  return S_OK;
}

HRESULT CProximityReader::GetVersion(EVersionType VersionType, SHORT* psVersion)
{
  if (!psVersion)
    return E_POINTER;
  *psVersion = 0;
  bool fromMemory = false;
  if (VersionType == vtExtensionBoard) {
    CComPtr<IParameterDatabase> database;
    HRESULT hr = get_ParameterDatabase(&database);
    if (FAILED(hr))
      return hr;
    CComPtr<IParameter> parameter;
    hr = database->FindParameter(nvpExtensionBoardVersion, &parameter);
    if (SUCCEEDED(hr) && !parameter)
      hr = E_FAIL;  // the reader has no such parameter
    if (SUCCEEDED(hr)) {
      CComVariant value, number;
      hr = parameter->get_Value(&value);
      if (SUCCEEDED(hr))
        hr = ToInteger(value, VT_UI2, &number);
      if (FAILED(hr))
        return READER_ERROR(hr, u"Error while retrieving the extensionboardversion information.");
      *psVersion = static_cast<SHORT>(number.uiVal);
      return S_OK;
    }
    if (hr != E_NOTSUPPORTED)
      return READER_ERROR(hr, u"Error while retrieving the extensionboardversion information.");
    fromMemory = true;
  } else {
    CQR9MessageGetVersionInformation message;
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
    CQR9Reply answer;
    if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || answer.DataLength() < 4))
      hr = E_FAIL;  // too short for the four version bytes
    if (hr == S_INPROGRESS)
      return hr;
    // A reader busy with another command tells nothing now; its memory is as busy, and a
    // version 0 from there would read as the reader's answer.
    if (hr == E_COMMANDINPROGRESS)
      return READER_ERROR(hr, u"Error while retrieving a version of the reader: it is busy with another command.");
    if (SUCCEEDED(hr)) {
      const BYTE* data = answer.Data();
      switch (VersionType) {
      case vtHardware: *psVersion = data[0]; break;
      case vtBootloader: *psVersion = data[1]; break;
      case vtOS: *psVersion = data[2]; break;
      case vtApplication:
      case vtFirmware: *psVersion = data[3]; break;
      default: break;
      }
      return S_OK;
    }
    fromMemory = true;
  }
  if (!fromMemory)
    return S_OK;

  CComPtr<IMemoryAccess> memory;
  HRESULT hr = get_MemoryAccess(&memory);
  if (FAILED(hr))
    return hr;
  static const char16_t* const names[] = {u"HardwareVersion", u"BootloaderVersion",     u"OSVersion",
                                          u"ApplicationVersion", u"ExtensionBoardVersion", u"FirmwareVersion"};
  const LONG type = VersionType;
  if (type >= 0 && type < 6) {
    CComBSTR property(names[type]);
    CComVariant value, number;
    hr = memory->_GetMemoryProperty(property, &value);
    if (hr == S_OK && SUCCEEDED(ToInteger(value, VT_UI2, &number))) {
      *psVersion = static_cast<SHORT>(number.uiVal);
      return S_OK;
    }
    if (hr == S_OK)
      hr = E_FAIL;
  } else {
    hr = E_INVALIDARG;
  }
  if (VersionType == vtBootloader || VersionType == vtApplication) {
    ESoftwareMode mode = smUnknown;
    INT version = 0;
    if (_GetSoftwareMode(&mode, &version, VARIANT_TRUE) == S_OK &&
        mode == (VersionType == vtBootloader ? smBootloader : smApplication))
      *psVersion = static_cast<SHORT>(version);
  }
  return READER_ERROR(hr, u"Error while retrieving a version of the reader from the reader memory.");
}

HRESULT CProximityReader::get_ExtensionBoardType(EExtensionBoardType* peBoardType)
{
  if (!peBoardType)
    return E_POINTER;
  *peBoardType = static_cast<EExtensionBoardType>(0);
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpExtensionBoardType, VT_I4, &number);
  if (FAILED(hr))
    return hr;
  *peBoardType = static_cast<EExtensionBoardType>(number.lVal);
  return S_OK;
}

HRESULT CProximityReader::get_SoftwareConfiguration(ESoftwareConfiguration* peConfiguration)
{
  if (!peConfiguration)
    return E_POINTER;
  *peConfiguration = scUnknown;
  {
    ObjectLock lock(this);
    if (m_lSoftwareConfiguration != scUnknown) {
      *peConfiguration = static_cast<ESoftwareConfiguration>(m_lSoftwareConfiguration);
      return S_OK;
    }
  }
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpSoftwareConfiguration, VT_I4, &number);
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  m_lSoftwareConfiguration = number.lVal;
  *peConfiguration = static_cast<ESoftwareConfiguration>(number.lVal);
  return S_OK;
}

HRESULT CProximityReader::get_EnableRFID(VARIANT_BOOL* pfEnabled)
{
  if (!pfEnabled)
    return E_POINTER;
  ObjectLock lock(this);
  const bool on = m_lRFIDMode == rmReceive;
  *pfEnabled = ToVariantBool(on);
  return on ? S_OK : S_FALSE;
}

HRESULT CProximityReader::put_EnableRFID(VARIANT_BOOL fEnabled)
{
  const LONG mode = IsTrue(fEnabled) ? rmReceive : rmDisabled;
  {
    ObjectLock lock(this);
    if (mode == m_lRFIDMode)
      return S_OK;
  }
  CQR9MessageSetRFIDInterfaceMode message(0, static_cast<WORD>(mode));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while setting the enabling/disabling the RFID interface.");
  ObjectLock lock(this);
  m_lRFIDMode = mode;
  return hr;
}

HRESULT CProximityReader::GetReaderInformation(BYTE number, LONG* plValue)
{
  if (!plValue || number > 1)
    return E_INVALIDARG;
  {
    ObjectLock lock(this);
    const LONG cached = number == 0 ? m_lReaderCardOptions : m_lBypassOptions;
    if (cached != -1) {
      *plValue = cached;
      return S_OK;
    }
  }
  CQR9MessageGetReaderInformation message(number);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  BYTE value = 0;
  CQR9Reply answer;
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     !answer.GetByte(CQR9Reply::kDataIndex, &value)))
    hr = E_FAIL;  // no information byte in the answer
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while retrieving the reader information from the reader.");
  if (hr != S_OK)
    return hr;
  ObjectLock lock(this);
  (number == 0 ? m_lReaderCardOptions : m_lBypassOptions) = value;
  *plValue = value;
  return S_OK;
}

CProximityReader::FileSystemRow CProximityReader::FileSystemCapacity(SHORT fileSystem)
{
  static const FileSystemRow rows[] = {
    {5000, 0, 1},    {3700, 0, 3},    {3200, 1000, 1}, {2400, 1000, 3}, {1300, 0, 5},    {1200, 0, 7},
    {850, 1000, 5},  {800, 1000, 7},  {1000, 2300, 1}, {1000, 2100, 3}, {1000, 700, 5},  {1000, 500, 7},
    {250, 2800, 1},  {250, 2750, 3},  {250, 2350, 5},  {250, 2300, 7},  {600, 500, 31},  {250, 1750, 31}};
  if (fileSystem < 0 || static_cast<std::size_t>(fileSystem) >= std::size(rows))
    return {0, 0, 0};
  return rows[fileSystem];
}

HRESULT CProximityReader::GetFileSystem(SHORT* fileSystem)
{
  {
    ObjectLock lock(this);
    if (m_sFileSystem != -1) {
      *fileSystem = m_sFileSystem;
      return S_OK;
    }
  }
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpCurrentFileSystem, VT_I2, &number);
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  m_sFileSystem = number.iVal;
  *fileSystem = m_sFileSystem;
  return S_OK;
}

HRESULT CProximityReader::GetProperty(BSTR bstrPropertyName, VARIANT* pvtPropertyValue)
{
  if (!pvtPropertyValue)
    return E_POINTER;
  VariantClear(pvtPropertyValue);
  if (!bstrPropertyName)
    return READER_ERROR(E_INVALIDARG, u"Error, empty property name.");
  const OLECHAR* name = bstrPropertyName;

  static const struct {
    const char16_t* name;
    EVersionType type;
  } versions[] = {{u"BootloaderVersion", vtBootloader},
                  {u"OSVersion", vtOS},
                  {u"ApplicationVersion", vtApplication},
                  {u"HardwareVersion", vtHardware},
                  {u"ExtensionBoardVersion", vtExtensionBoard}};
  for (const auto& v : versions) {
    if (EqualsIgnoringAsciiCase(name, v.name)) {
      SHORT version = 0;
      if (FAILED(GetVersion(v.type, &version)))
        version = 0;
      pvtPropertyValue->vt = VT_I2;
      pvtPropertyValue->iVal = version;
      return S_OK;
    }
  }
  if (EqualsIgnoringAsciiCase(name, u"CurrentUsers") || EqualsIgnoringAsciiCase(name, u"CurrentEvents")) {
    LONG count = 0;
    if (EqualsIgnoringAsciiCase(name, u"CurrentUsers")) {
      CComPtr<IUserDatabase> users;
      if (get_UserDatabase(&users) == S_OK && users && FAILED(users->get_Count(&count)))
        count = 0;
    } else {
      CComPtr<IEventDatabase> events;
      if (get_EventDatabase(&events) == S_OK && events && FAILED(events->get_Count(&count)))
        count = 0;
    }
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = count;
    return S_OK;
  }
  if (EqualsIgnoringAsciiCase(name, u"ReaderLevel")) {
    CComVariant value;
    HRESULT hr = GetParameterValue(nvpLevel, &value);
    if (FAILED(hr))
      return hr;
    return value.Detach(pvtPropertyValue);
  }
  const bool cardOptions = EqualsIgnoringAsciiCase(name, u"ReaderCardOptions");
  if (cardOptions || EqualsIgnoringAsciiCase(name, u"BypassOptions")) {
    LONG value = 0;
    if (GetReaderInformation(cardOptions ? 0 : 1, &value) == S_OK) {
      pvtPropertyValue->vt = VT_I4;
      pvtPropertyValue->lVal = value;
    }
    return S_OK;
  }

  SHORT fileSystem = 0;
  HRESULT hr = GetFileSystem(&fileSystem);
  if (FAILED(hr))
    return hr;
  const FileSystemRow row = FileSystemCapacity(fileSystem);
  static const struct {
    const char16_t* name;
    LONG bit;
  } supports[] = {{u"SupportNames", 4}, {u"SupportPincodes", 2}, {u"SupportValidPeriod", 8}, {u"SupportUsergroups", 16}};
  if (EqualsIgnoringAsciiCase(name, u"FileSystem")) {
    pvtPropertyValue->vt = VT_I2;
    pvtPropertyValue->iVal = fileSystem;
  } else if (EqualsIgnoringAsciiCase(name, u"MaxUsers")) {
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = row.maxUsers;
  } else if (EqualsIgnoringAsciiCase(name, u"MaxEvents")) {
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = row.maxEvents;
  } else {
    for (const auto& s : supports) {
      if (EqualsIgnoringAsciiCase(name, s.name)) {
        pvtPropertyValue->vt = VT_BOOL;
        pvtPropertyValue->boolVal = ToVariantBool((row.userFields & s.bit) != 0);
        break;
      }
    }
  }
  return S_OK;
}

HRESULT CProximityReader::SetTurboMode(EBaudrate NewBaudrate)
{
  CComPtr<IReaderNetwork> network;
  HRESULT hr;
  {
    ObjectLock lock(this);
    hr = get_Network(&network);
  }
  if (FAILED(hr))
    return hr;
  return network->SetTurboMode(NewBaudrate);
}

HRESULT CProximityReader::_SetTurboMode(LONG lBaudrate, BYTE bDatabits, BYTE bParity, BYTE bStopbits)
{
  CQR9MessageChangeSettings message(lBaudrate, bDatabits, bParity, bStopbits, kChangeSettingsTime);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  // A line setting the readers have no code for is refused before anything is sent.
  HRESULT hr = message.IsValid();
  // The reader answers on the old line and then switches; a reader that stays silent has not
  // switched, and the time-out is its failure.
  if (SUCCEEDED(hr))
    hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error while switching to turbo mode.");
  if (hr == S_INPROGRESS)
    return hr;
  Sleep(kTurboModePauseMs);
  return S_OK;
}

// ---- sub-objects ----------------------------------------------------------------------------

HRESULT CProximityReader::get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase)
{
  return GetSubObject(m_pParameterDatabase, CLSID_ParameterDatabase, ppintfParameterDatabase);
}

HRESULT CProximityReader::KeepsDatabases()
{
  if (!GetNetworkLink())
    return ReportNotConnected();
  ESoftwareConfiguration configuration = scUnknown;
  HRESULT hr = get_SoftwareConfiguration(&configuration);
  if (FAILED(hr))
    return hr;
  return configuration == scAdvanced || configuration == scStandAlone ? S_OK : S_FALSE;
}

HRESULT CProximityReader::get_UserDatabase(IUserDatabase** ppintfUserDatabase)
{
  if (!ppintfUserDatabase)
    return E_POINTER;
  *ppintfUserDatabase = nullptr;
  HRESULT hr = KeepsDatabases();
  if (hr != S_OK)
    return hr;
  return GetSubObject(m_pUserDatabase, CLSID_UserDatabase, ppintfUserDatabase);
}

HRESULT CProximityReader::get_EventDatabase(IEventDatabase** ppintfEventDatabase)
{
  if (!ppintfEventDatabase)
    return E_POINTER;
  *ppintfEventDatabase = nullptr;
  HRESULT hr = KeepsDatabases();
  if (hr != S_OK)
    return hr;
  // The layouts without event records. A layout that cannot be read fails as the
  // configuration does: a reader that does not answer is not one that keeps no events.
  SHORT fileSystem = 0;
  hr = GetFileSystem(&fileSystem);
  if (FAILED(hr))
    return hr;
  if (fileSystem == 0 || fileSystem == 1 || fileSystem == 4 || fileSystem == 5)
    return S_FALSE;
  return GetSubObject(m_pEventDatabase, CLSID_EventDatabase, ppintfEventDatabase);
}

HRESULT CProximityReader::get_MemoryAccess(IMemoryAccess** ppintfMemoryAccess)
{
  return GetSubObject(m_pMemoryAccess, CLSID_MemoryAccess, ppintfMemoryAccess);
}

HRESULT CProximityReader::get_AccessControl(IAccessControl** ppintfAccessControl)
{
  return GetSubObject(m_pAccessControl, CLSID_AccessControl, ppintfAccessControl);
}

HRESULT CProximityReader::get_HardwareControl(IHardwareControl** ppintfHardwareControl)
{
  return GetSubObject(m_pHardwareControl, CLSID_HardwareControl, ppintfHardwareControl);
}

// ---- built with the reader's file system, search, locate, holidays and time schemes -----------

HRESULT CProximityReader::get_Locate(VARIANT_BOOL* pfEnabled)
{
  if (!pfEnabled)
    return E_POINTER;
  *pfEnabled = VARIANT_FALSE;
  // The blinking runs in the reader's hardware control; a reader that cannot have one does
  // not blink.
  CComPtr<IHardwareControl> control;
  CComPtr<_ILocate> locate;
  if (!GetNetworkLink() || FAILED(get_HardwareControl(&control)) ||
      FAILED(control->QueryInterface(quarn::com::uuid_of<_ILocate>(), reinterpret_cast<void**>(&locate))))
    return S_FALSE;
  const HRESULT hr = locate->_IsLocating();
  *pfEnabled = ToVariantBool(hr == S_OK);
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CProximityReader::put_Locate(VARIANT_BOOL fEnabled)
{
  CComPtr<IHardwareControl> control;
  HRESULT hr = get_HardwareControl(&control);
  if (FAILED(hr))
    return hr;
  CComPtr<_ILocate> locate;
  hr = control->QueryInterface(quarn::com::uuid_of<_ILocate>(), reinterpret_cast<void**>(&locate));
  if (FAILED(hr))
    return hr;
  return IsTrue(fEnabled) ? locate->_StartLocate() : locate->_StopLocate();
}
// ---- holidays -----------------------------------------------------------------------------------

namespace {

constexpr SHORT kFirstHolidayVersion = 162;
// A holiday record's data: [start: u32][end: u32][description: 25 bytes].
constexpr std::size_t kHolidayData = CQR9Reply::kDataIndex;
constexpr std::size_t kHolidayDescription = kHolidayData + 8;
constexpr LONG kHolidayRecordLength = static_cast<LONG>(kHolidayDescription + 1);
constexpr std::size_t kHolidayDescriptionEnd = kHolidayDescription + 25;

DWORD ReadU32LE(const BYTE* p)
{
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

HRESULT CProximityReader::CheckHolidaySupport()
{
  SHORT version = 0;
  if (FAILED(GetVersion(vtApplication, &version)))
    version = 0;
  if (version < kFirstHolidayVersion)
    return READER_ERROR(E_UNEXPECTED, u"The firmware of this reader does not support holidays.");
  return S_OK;
}

HRESULT CProximityReader::get_Holidays(ICollection** ppintfHolidays)
{
  if (!ppintfHolidays)
    return E_POINTER;
  *ppintfHolidays = nullptr;
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptCollectingHolidays);
  CComObject<CCollection>* object = nullptr;
  CComPtr<ICollection> holidays;
  hr = CComObject<CCollection>::CreateInstance(&object);
  if (SUCCEEDED(hr))
    hr = object->QueryInterface(IID_ICollection, reinterpret_cast<void**>(&holidays));
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptCollectingHolidays, hr);
    return hr;
  }
  for (bool first = true;; first = false) {
    CQR9MessageGetHoliday message(first);
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
    if (hr == E_GENERALERROR)
      break;  // no further holiday
    if (hr == S_OK && length < kHolidayRecordLength)
      hr = E_UNEXPECTED;  // a record too short to hold the dates is no data
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptCollectingHolidays, hr);
      return READER_ERROR(hr, u"Error while getting a holiday.");
    }
    if (hr != S_OK)
      break;  // busy: the answer holds no record and ends the list
    const DWORD start = ReadU32LE(reply + kHolidayData);
    const DWORD end = ReadU32LE(reply + kHolidayData + 4);
    std::string text;
    const std::size_t textEnd = std::min(static_cast<std::size_t>(length) - 1, kHolidayDescriptionEnd);
    for (std::size_t i = kHolidayDescription; i < textEnd && reply[i] != 0; ++i)
      text.push_back(static_cast<char>(reply[i]));
    CComObject<CHoliday>* created = nullptr;
    if (SUCCEEDED(CComObject<CHoliday>::CreateInstance(&created))) {
      CComPtr<IHoliday> holiday(created);
      CComBSTR description(quarn::platform::AnsiToUtf16(text).c_str());
      const DATE startDate = ClockSecondsToDate(start);
      if (SUCCEEDED(holiday->_Initialize(description, startDate, ClockSecondsToDate(end)))) {
        CComVariant key;
        key.vt = VT_DATE;
        key.date = startDate;
        // Of two holidays with one start date the first read stays.
        holidays->Insert(key, CComVariant(static_cast<IDispatch*>(holiday.p)));
        FireItemInfo(ptCollectingHolidays, sptItemFound, holiday);
      }
    }
  }
  Fire_OnProcessFinished(ptCollectingHolidays, hr == E_GENERALERROR ? S_OK : hr);
  *ppintfHolidays = holidays.Detach();
  return S_OK;
}

HRESULT CProximityReader::RemoveHolidays()
{
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptRemovingHolidays);
  CQR9MessageRemoveHolidays message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptRemovingHolidays, hr);
    return READER_ERROR(hr, u"Error while removing the holidays.");
  }
  if (hr == S_INPROGRESS) {
    const LONG interval = std::max<LONG>(1, GetApiTimeout(atPollInterval));
    const LONG allowed = GetApiTimeout(atTimeoutLong) / interval;
    LONG polls = 0;
    for (;;) {
      if (polls >= allowed) {
        GetNetworkPtr()->ResetStatus();
        hr = E_TIMEOUT;
        break;
      }
      hr = GetNetworkPtr()->Poll(reply);
      if (hr != S_INPROGRESS)
        break;
      Sleep(static_cast<DWORD>(interval));
      ++polls;
      FireProgressInfo(ptRemovingHolidays, polls, allowed);
    }
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptRemovingHolidays, hr);
      return READER_ERROR(hr, u"Error, failed while polling to get result of the remove holidays.");
    }
  }
  Fire_OnProcessFinished(ptRemovingHolidays, S_OK);
  return S_OK;
}

HRESULT CProximityReader::AddHolidays(ICollection* pintfHolidays)
{
  if (!pintfHolidays)
    return READER_ERROR(E_INVALIDARG, u"Collection with holidays is not valid.");
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  LONG count = 0;
  pintfHolidays->get_Count(&count);
  Fire_OnProcessStarted(ptAddingHolidays);
  LONG sent = 0;
  HRESULT firstRefusal = S_OK;
  CComVariant item;
  // Ascending key order: the reader wants the holidays by ascending start date.
  HRESULT walk = pintfHolidays->get_FirstItem(&item);
  if (walk != S_OK) {
    Fire_OnProcessFinished(ptAddingHolidays, walk);
    return walk;
  }
  for (; walk == S_OK; walk = pintfHolidays->get_NextItem(&item)) {
    CComPtr<IHoliday> holiday;
    if ((item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) || !item.punkVal ||
        FAILED(item.punkVal->QueryInterface(IID_IHoliday, reinterpret_cast<void**>(&holiday))))
      continue;
    DATE startDate = 0, endDate = 0;
    CComBSTR description;
    holiday->get_StartDate(&startDate);
    holiday->get_EndDate(&endDate);
    holiday->get_Description(&description);
    std::string text = quarn::platform::Utf16ToAnsi(
      std::u16string_view(description.m_str ? description.m_str : u"", description.Length()));
    // The record has room for 30 characters; the reader refuses 25 or more anyway.
    if (text.size() > CQR9MessageWriteHoliday::kMaxDescription)
      text.resize(CQR9MessageWriteHoliday::kMaxDescription);
    DWORD start = 0, end = 0;
    if (!DateToClockSeconds(startDate, &start) || !DateToClockSeconds(endDate, &end)) {
      // A date the reader's clock cannot hold is refused here, as the reader refuses an
      // invalid holiday.
      hr = E_GENERALERROR2;
    } else {
      CQR9MessageWriteHoliday message(start, end, text.c_str());
      BYTE reply[QR9_FRAME_BUFFER_SIZE];
      hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
    }
    if (FAILED(hr)) {
      const char16_t* why = u"Unknown error during upload of holidays.";
      if (hr == E_GENERALERROR)
        why = u"The holiday file is full. Please specify less holidays.";
      else if (hr == E_GENERALERROR2)
        why = u"Holiday information is invalid. Startdate should be smaller than the enddate and the description "
              u"less than 25 characters.";
      else if (hr == E_GENERALERROR3)
        why = u"The collection is not sorted on start date. Please sort the collection on the startdate of the "
              u"holiday.";
      READER_ERROR(hr, why);
      if (SUCCEEDED(firstRefusal))
        firstRefusal = hr;
    }
    ++sent;
    FireProgressInfo(ptAddingHolidays, sent, count);
  }
  // Every holiday was sent; the first refusal, if any, tells that not all were taken.
  Fire_OnProcessFinished(ptAddingHolidays, firstRefusal);
  return firstRefusal;
}

// ---- time schemes -------------------------------------------------------------------------------

HRESULT CProximityReader::NewTimeScheme(CComPtr<ITimeScheme>& scheme)
{
  return CreateBoundObject<CTimeScheme>(GetNetworkLink(), static_cast<IProximityReader*>(this), scheme);
}

HRESULT CProximityReader::get_TimeSchemes(ICollection** ppintfTimeSchemes)
{
  if (!ppintfTimeSchemes)
    return E_POINTER;
  *ppintfTimeSchemes = nullptr;
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader,
                                     CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptCollectingTimeSchemes);
  CComObject<CCollection>* object = nullptr;
  CComPtr<ICollection> result;
  hr = CComObject<CCollection>::CreateInstance(&object);
  if (SUCCEEDED(hr))
    hr = object->QueryInterface(IID_ICollection, reinterpret_cast<void**>(&result));
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptCollectingTimeSchemes, hr);
    return READER_ERROR(hr, u"Error, failed to create an empty collection (not enough memory?).");
  }
  bool collected;
  CComPtr<ICollection> known;
  {
    ObjectLock lock(this);
    collected = m_fTimeSchemesCollected;
    known = m_pTimeSchemes;
  }
  if (!collected) {
    if (!known) {
      Fire_OnProcessFinished(ptCollectingTimeSchemes, E_OUTOFMEMORY);
      return READER_ERROR(E_OUTOFMEMORY, u"Error, failed to create an empty collection (not enough memory?).");
    }
    // Schemes this object already holds (saved ones) stay the same objects: their clients
    // and their blocks keep working with the list.
    std::vector<CComPtr<ITimeScheme>> schemes;
    for (LONG id = 0; id < 16; ++id) {
      CComPtr<ITimeScheme> scheme;
      {
        ObjectLock lock(this);
        CComVariant item;
        if (known->Item(CComVariant(static_cast<int>(id)), &item) == S_OK && item.vt == VT_DISPATCH && item.pdispVal)
          item.pdispVal->QueryInterface(IID_ITimeScheme, reinterpret_cast<void**>(&scheme));
      }
      CQR9MessageGetTimeScheme message(static_cast<BYTE>(id), CQR9MessageCreateTimeScheme::kDescriptionDay);
      BYTE reply[QR9_FRAME_BUFFER_SIZE];
      LONG length = 0;
      hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
      if (hr == E_GENERALERROR)
        continue;  // no scheme with this ID
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptCollectingTimeSchemes, hr);
        return READER_ERROR(hr, CTimeScheme::ReadFailureText(hr));
      }
      if (hr != S_OK)
        continue;  // busy: this scheme is skipped
      if (!scheme) {
        if (FAILED(NewTimeScheme(scheme)) || scheme->_Decode(reply, length) != S_OK)
          continue;
      }
      schemes.push_back(scheme);
      FireItemInfo(ptCollectingTimeSchemes, sptItemFound, scheme);
    }
    ObjectLock lock(this);
    known->Clear();
    for (const CComPtr<ITimeScheme>& scheme : schemes) {
      LONG id = -1;
      scheme->get_ID(&id);
      known->Insert(CComVariant(static_cast<int>(id)), CComVariant(static_cast<IDispatch*>(scheme.p)));
    }
    m_fTimeSchemesCollected = true;
  }
  {
    ObjectLock lock(this);
    result->Merge(known);
  }
  Fire_OnProcessFinished(ptCollectingTimeSchemes, S_OK);
  *ppintfTimeSchemes = result.Detach();
  return S_OK;
}

HRESULT CProximityReader::CreateTimeScheme(ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader,
                                     CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  CComPtr<ITimeScheme> scheme;
  hr = NewTimeScheme(scheme);
  if (FAILED(hr))
    return READER_ERROR(hr, u"Error, failed to create the time scheme object.");
  *ppintfTimeScheme = scheme.Detach();
  return S_OK;
}

HRESULT CProximityReader::RemoveTimeScheme(ITimeScheme* pintfTimeScheme)
{
  if (!pintfTimeScheme)
    return READER_ERROR(E_INVALIDARG, u"The supplied time scheme object is empty (null)!");
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader,
                                     CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  LONG id = -1;
  if (FAILED(pintfTimeScheme->get_ID(&id)) || id < 0)
    return READER_ERROR(E_INVALIDARG, u"The supplied time scheme ID is invalid!");
  CQR9MessageRemoveTimeScheme message(static_cast<BYTE>(id));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutLong);
  if (FAILED(hr))
    return READER_ERROR(hr, hr == E_GENERALERROR4 ? u"Error, the current filesystem does not support time schemes!"
                                                  : u"Error while removing a time scheme.");
  ObjectLock lock(this);
  if (m_pTimeSchemes)
    m_pTimeSchemes->Remove(CComVariant(static_cast<int>(id)));
  return S_OK;
}

HRESULT CProximityReader::FindTimeScheme(LONG ID, ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fTimeSchemesCollected;
  }
  if (!collected) {
    CComPtr<ICollection> listed;
    HRESULT hr = get_TimeSchemes(&listed);
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  if (!m_pTimeSchemes)
    return S_FALSE;
  CComVariant item;
  HRESULT hr = m_pTimeSchemes->Item(CComVariant(static_cast<int>(ID)), &item);
  if (hr != S_OK || item.vt != VT_DISPATCH || !item.pdispVal)
    return FAILED(hr) ? hr : S_FALSE;
  return item.pdispVal->QueryInterface(IID_ITimeScheme, reinterpret_cast<void**>(ppintfTimeScheme));
}

HRESULT CProximityReader::_OnTimeSchemeSaved(ITimeScheme* pintfTimeScheme)
{
  if (!pintfTimeScheme)
    return E_INVALIDARG;
  LONG id = -1;
  pintfTimeScheme->get_ID(&id);
  ObjectLock lock(this);
  if (!m_pTimeSchemes)
    return S_OK;
  const CComVariant key(static_cast<int>(id));
  m_pTimeSchemes->Remove(key);
  m_pTimeSchemes->Insert(key, CComVariant(static_cast<IDispatch*>(pintfTimeScheme)));
  return S_OK;
}

// ---- search -------------------------------------------------------------------------------------

namespace {

// A range argument that holds a value: neither empty nor missing.
bool HasRange(const VARIANT& range)
{
  return range.vt != VT_EMPTY && range.vt != VT_ERROR;
}

// One 16-bit half of the range's 32-bit value as VT_I4; empty when the range holds none.
CComVariant RangeHalf(const VARIANT& range, bool upper)
{
  CComVariant half;
  CComVariant number;
  if (HasRange(range) && SUCCEEDED(VariantChangeType(&number, &range, 0, VT_I4))) {
    const DWORD value = static_cast<DWORD>(number.lVal);
    half = static_cast<int>(upper ? value >> 16 : value & 0xFFFF);
  }
  return half;
}

}  // namespace

LONG CProximityReader::LastSearchFlags()
{
  ObjectLock lock(this);
  return m_lSearchFlags;
}

HRESULT CProximityReader::Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate,
                                 VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  // The run of the search's own worker reports its end itself, failures included, before
  // the reader stops reporting busy, and returns S_OK: an end that the worker reported
  // after it would reach an application that already waits for its next search.
  const bool worker = !(Flags & sfSearchAsync) && IsAsyncWorker(kSlotSearch);
  auto refuse = [&](HRESULT hr) {
    if (!worker)
      return hr;
    CComPtr<_INotifyParent> notify = ApplicationNotify();
    Fire_OnProcessStarted(ptSearching, notify);
    Fire_OnProcessFinished(ptSearching, hr, notify);
    ObjectLock lock(this);
    m_fSearchBusy = false;
    return S_OK;
  };
  CComPtr<IUserDatabase> users;
  CComPtr<IEventDatabase> events;
  const bool wantUsers = (Flags & sfUsers) != 0;
  const bool wantEvents = (Flags & sfEvents) != 0;
  const HRESULT usersHr = get_UserDatabase(&users);
  if (usersHr != S_OK)
    users.Release();
  const HRESULT eventsHr = get_EventDatabase(&events);
  if (eventsHr != S_OK)
    events.Release();
  // A reader that cannot tell which databases it keeps (silent, busy) was not searched.
  if (wantUsers && FAILED(usersHr))
    return refuse(usersHr);
  if (wantEvents && FAILED(eventsHr))
    return refuse(eventsHr);
  if (!users && !events)
    return refuse(S_FALSE);
  if (wantUsers && !wantEvents && !users)
    return refuse(S_FALSE);
  if (wantEvents && !wantUsers && !events)
    return refuse(S_FALSE);
  if (!wantUsers && !wantEvents)
    return refuse(
        READER_ERROR(E_INVALIDARG, u"Error, invalid searchflags, either specify the sfUsers and/or the sfEvents flag."));
  bool wasBusy;
  {
    ObjectLock lock(this);
    wasBusy = std::exchange(m_fSearchBusy, true);
  }
  CComPtr<_INotifyParent> notify = ApplicationNotify();

  if (Flags & sfSearchAsync) {
    VARIANT args[5];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = Flags & ~sfSearchAsync;
    args[1] = User;
    args[2] = Range;
    args[3] = StartDate;
    args[4] = EndDate;
    HRESULT hr = StartAsyncMethodAfterEnd(!wasBusy, kSlotSearch, u"Search", args, 5, ptSearching, notify.p);
    if (FAILED(hr) && (!wasBusy || !IsRunning(kSlotSearch))) {
      // No run of this call: the state is the running search's (which ends it) or none.
      ObjectLock lock(this);
      m_fSearchBusy = false;
    }
    return hr;
  }

  Fire_OnProcessStarted(ptSearching, notify);
  if (Flags & sfClearResults) {
    VARIANT_BOOL cleared = VARIANT_FALSE;
    ClearSearchResults(&cleared);
  }
  HRESULT hr = S_OK;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  if (wantUsers && users) {
    CComVariant levels = RangeHalf(Range, true);
    CComVariant none;
    hr = users->SearchUsers(Flags, User, levels, none, none, VARIANT_TRUE, &succeeded);
  }
  if (wantEvents && events) {
    CComVariant eventRange = RangeHalf(Range, false);
    const HRESULT eventsResult =
      events->SearchEvents(Flags, User, eventRange, StartDate, EndDate, VARIANT_TRUE, &succeeded);
    if (SUCCEEDED(hr))
      hr = eventsResult;  // a failed user search stays the search's result
  }
  *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  {
    ObjectLock lock(this);
    m_lSearchFlags = Flags;
  }
  // The end reaches the application before the reader stops reporting busy: an application
  // that waits for its readers then knows every failure of this run, and none of it comes
  // late into its next run.
  Fire_OnProcessFinished(ptSearching, hr, notify);
  {
    ObjectLock lock(this);
    m_fSearchBusy = false;
  }
  return worker ? S_OK : hr;
}

HRESULT CProximityReader::CancelSearch()
{
  const LONG flags = LastSearchFlags();
  HRESULT hr = S_OK;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    hr = get_UserDatabase(&users);
    if (hr == S_OK && users)
      hr = users->CancelSearch();
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    hr = get_EventDatabase(&events);
    if (hr == S_OK && events)
      hr = events->CancelSearch();
  }
  return hr;
}

HRESULT CProximityReader::get_SearchResults(ICollection** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  const LONG flags = LastSearchFlags();
  HRESULT hr = S_OK;
  CComPtr<ICollection> results;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    hr = get_UserDatabase(&users);
    if (hr == S_OK && users)
      hr = users->get_SearchResults(&results);
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    CComPtr<ICollection> found;
    hr = get_EventDatabase(&events);
    if (hr == S_OK && events)
      hr = events->get_SearchResults(&found);
    if (found) {
      if (results)
        results->Merge(found);
      else
        results = found;
    }
  }
  *ppintfResults = results.Detach();
  return hr;
}

HRESULT CProximityReader::get_SearchStatus(ESearchStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = ssUnknown;
  LONG flags;
  {
    ObjectLock lock(this);
    if (m_fSearchBusy) {
      *peStatus = ssBusy;
      return S_OK;
    }
    flags = m_lSearchFlags;
  }
  // Only the databases that the reader has and the last search named take part: a search
  // of users and events on a reader without events ends when its users are searched.
  ESearchStatus u = ssUnknown;
  ESearchStatus e = ssUnknown;
  bool namedUsers = false;
  bool namedEvents = false;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    if (get_UserDatabase(&users) == S_OK && users) {
      namedUsers = true;
      users->get_SearchStatus(&u);
    }
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    if (get_EventDatabase(&events) == S_OK && events) {
      namedEvents = true;
      events->get_SearchStatus(&e);
    }
  }
  if (u == ssSearchingUsers || e == ssSearchingEvents)
    *peStatus = ssBusy;
  else if (u == ssNoSearchResults && e == ssNoSearchResults)
    *peStatus = ssNoSearchResults;
  else if ((namedUsers || namedEvents) && (!namedUsers || u == ssUsersSearched) &&
           (!namedEvents || e == ssEventsSearched))
    *peStatus = ssSearched;
  return S_OK;
}

HRESULT CProximityReader::ClearSearchResults(VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  CComPtr<IUserDatabase> users;
  CComPtr<IEventDatabase> events;
  if (get_UserDatabase(&users) != S_OK)
    users.Release();
  if (get_EventDatabase(&events) != S_OK)
    events.Release();
  VARIANT_BOOL usersCleared = VARIANT_FALSE;
  VARIANT_BOOL eventsCleared = VARIANT_FALSE;
  if (users)
    users->ClearSearchResults(&usersCleared);
  if (events)
    events->ClearSearchResults(sfNone, &eventsCleared);
  *pfSucceeded = ToVariantBool(users && events && usersCleared == VARIANT_TRUE && eventsCleared == VARIANT_TRUE);
  return S_OK;
}

// ---- file system and copying --------------------------------------------------------------------

namespace {

// The parameters that a file-system change keeps: installer and user password, name, and
// (written back last) the operational mode.
constexpr LONG kKeptParameters[] = {nvpInstallerLevelPassword, nvpUserLevelPassword, nvpDeviceName,
                                    nvpOperationalMode};

HRESULT ReadParameter(IParameterDatabase* database, LONG number, VARIANT* value)
{
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(static_cast<ENVP>(number), &parameter);
  if (FAILED(hr) || !parameter)
    return FAILED(hr) ? hr : E_FAIL;
  return parameter->get_Value(value);
}

// Writes a kept value back; S_OK when there was nothing to write (a value that could not
// be read, or one the reader holds already) or it was saved.
HRESULT WriteParameter(IParameterDatabase* database, LONG number, const VARIANT& value)
{
  if (value.vt == VT_EMPTY)
    return S_OK;
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(static_cast<ENVP>(number), &parameter);
  if (FAILED(hr) || !parameter)
    return FAILED(hr) ? hr : E_FAIL;
  hr = parameter->put_Value(value);
  if (FAILED(hr))
    return hr;
  VARIANT_BOOL saved = VARIANT_FALSE;
  hr = parameter->Save(VARIANT_FALSE, &saved);
  if (FAILED(hr))
    return hr;
  return hr == S_FALSE || saved == VARIANT_TRUE ? S_OK : E_FAIL;
}

LONG ItemCount(ICollection* collection)
{
  LONG count = 0;
  if (collection)
    collection->get_Count(&count);
  return count;
}

}  // namespace

LONG CProximityReader::GetTimeSchemeCode(LONG scheme)
{
  const std::u16string path =
    u"Software\\Tarvelo\\Quarn\\TimeSchemes\\" + quarn::platform::Utf8ToUtf16(std::to_string(scheme));
  CRegistry key;
  DWORD code = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS || key.QueryDWORD(u"Code", code) != ERROR_SUCCESS)
    return -1;
  return static_cast<LONG>(code);
}

HRESULT CProximityReader::CopyCollection(ICollection* from, CComPtr<ICollection>& to)
{
  to.Release();
  HRESULT hr = quarn::api::CreateCollection(to);
  if (FAILED(hr))
    return hr;
  CComVariant item;
  for (HRESULT walk = from->get_FirstItem(&item); walk == S_OK; walk = from->get_NextItem(&item)) {
    CComVariant key;
    if (SUCCEEDED(from->get_CurrentIndex(&key)))
      to->Insert(key, item);
    item.Clear();
  }
  return S_OK;
}

HRESULT CProximityReader::SetFileSystem(SHORT sFileSystem, VARIANT_BOOL fSetAsync, VARIANT_BOOL fRestoreUsersAndParameters)
{
  SHORT previous = 0;
  {
    CComVariant value;
    if (SUCCEEDED(GetProperty(CComBSTR(u"FileSystem"), &value)) && SUCCEEDED(value.ChangeType(VT_I2)))
      previous = value.iVal;
  }
  if (previous == sFileSystem)
    return S_FALSE;

  if (IsTrue(fSetAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args) {
      VariantInit(&a);
      a.vt = VT_I2;
    }
    args[0].iVal = sFileSystem;
    args[1].iVal = VARIANT_FALSE;
    args[2].iVal = fRestoreUsersAndParameters;
    return StartAsyncMethod(kSlotSetFileSystem, u"SetFileSystem", args, 3, ptSettingFileSystem, nullptr);
  }
  const bool restore = IsTrue(fRestoreUsersAndParameters);

  put_EnableRFID(VARIANT_FALSE);
  Fire_OnProcessStarted(ptSettingFileSystem);

  // What the new layout would lose.
  CComPtr<IParameterDatabase> parameters;
  if (FAILED(get_ParameterDatabase(&parameters)))
    parameters.Release();
  CComVariant kept[std::size(kKeptParameters)];
  CComPtr<ICollection> savedParameters, savedUsers, savedHolidays;
  // With restoring, what cannot be saved first would be lost: the layout stays as it is.
  HRESULT saveFailure = S_OK;
  auto noteSave = [&](HRESULT hr) {
    if (SUCCEEDED(saveFailure) && FAILED(hr))
      saveFailure = hr;
  };
  if (parameters) {
    for (std::size_t i = 0; i < std::size(kKeptParameters); ++i)
      if (FAILED(ReadParameter(parameters, kKeptParameters[i], &kept[i])))
        kept[i].Clear();
    if (restore) {
      LONG count = 0;
      CComPtr<ICollection> live;
      HRESULT hr = parameters->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), &count);
      if (SUCCEEDED(hr))
        hr = parameters->get_Parameters(&live);
      if (SUCCEEDED(hr) && live)
        CopyCollection(live, savedParameters);  // the database drops its own when the reader restarts
      noteSave(SUCCEEDED(hr) && !savedParameters ? E_FAIL : hr);
    }
  }
  if (restore) {
    CComPtr<IUserDatabase> users;
    HRESULT hr = get_UserDatabase(&users);
    noteSave(hr);
    if (hr == S_OK && users) {
      LONG count = 0;
      CComPtr<ICollection> live;
      hr = users->CollectUsers(VARIANT_FALSE, ulNormalUser, static_cast<EUserLevel>(12), VARIANT_TRUE, &count);
      if (SUCCEEDED(hr))
        hr = users->get_Users(&live);
      if (SUCCEEDED(hr) && live)
        CopyCollection(live, savedUsers);
      noteSave(SUCCEEDED(hr) && !savedUsers ? E_FAIL : hr);
    }
    if (SUCCEEDED(CheckHolidaySupport())) {
      CComPtr<ICollection> holidays;
      hr = get_Holidays(&holidays);
      if (SUCCEEDED(hr) && holidays)
        CopyCollection(holidays, savedHolidays);
      // A holiday storage that is not set up holds no holidays; the new layout sets it up.
      if (hr != E_GENERALERROR4)
        noteSave(SUCCEEDED(hr) && !savedHolidays ? E_FAIL : hr);
    }
    if (FAILED(saveFailure)) {
      put_EnableRFID(VARIANT_TRUE);
      const HRESULT hr = READER_ERROR(saveFailure, u"Error, failed to save the users, parameters and holidays before "
                                                   u"the file system change.");
      Fire_OnProcessFinished(ptSettingFileSystem, hr);
      return hr;
    }
  }

  // The reader formats its memory and answers busy meanwhile.
  CQR9MessageSetFileSystem message(static_cast<BYTE>(sFileSystem));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  const char16_t* failureText = u"Error, failed set the file system.";
  if (hr == S_INPROGRESS) {
    failureText = u"Error, failed while polling to get result of the file system.";
    const LONG interval = std::max<LONG>(1, GetApiTimeout(atPollInterval));
    const LONG polls = std::max<LONG>(1, GetApiTimeout(atTimeoutVeryLong) / interval);
    for (LONG i = 1; i <= polls && hr == S_INPROGRESS; ++i) {
      hr = GetNetworkPtr()->Poll(reply);
      if (hr == S_INPROGRESS) {
        Sleep(static_cast<DWORD>(interval));
        FireProgressInfo(ptSettingFileSystem, i, polls);
      }
    }
    if (hr == S_INPROGRESS) {
      GetNetworkPtr()->ResetStatus();
      hr = E_TIMEOUT;
    }
  }
  if (FAILED(hr)) {
    put_EnableRFID(VARIANT_TRUE);
    // The reader's result 1, whether at once or after formatting: it has no such layout.
    hr = hr == E_GENERALERROR ? READER_ERROR(E_INVALIDARG, u"Error, invalid file system number.")
                              : READER_ERROR(hr, failureText);
    Fire_OnProcessFinished(ptSettingFileSystem, hr);
    return hr;
  }

  if (parameters) {
    parameters->_InternalReset();
    for (std::size_t i = 0; i < 3; ++i)
      WriteParameter(parameters, kKeptParameters[i], kept[i]);
  }
  put_EnableRFID(VARIANT_TRUE);
  hr = ResetAndWait(smApplication, -1, 20000, false, false, true, false);
  if (hr != S_OK) {
    Fire_OnProcessFinished(ptSettingFileSystem, hr);
    return hr;
  }
  // With restoring, every write-back that fails is the call's failure; the others still run.
  HRESULT restoreFailure = S_OK;
  const char16_t* restoreText = u"";
  auto noteRestore = [&](HRESULT hr, const char16_t* text) {
    if (hr != S_OK && SUCCEEDED(restoreFailure)) {
      restoreFailure = FAILED(hr) ? hr : E_FAIL;
      restoreText = text;
    }
  };
  bool loggedOnBefore;
  {
    ObjectLock lock(this);
    loggedOnBefore = m_lPassword != -1 || m_fAutoAuthorize;
  }
  const HRESULT logon = ReLogon();
  SetErrorInfo(0, nullptr);
  if (restore && loggedOnBefore)
    noteRestore(logon, u"Error, failed to log on again after the file system change.");
  {
    ObjectLock lock(this);
    m_sFileSystem = sFileSystem;
  }

  if (restore) {
    if (parameters && savedParameters)
      noteRestore(parameters->put_Parameters(savedParameters), u"Error, failed to restore the parameters of the reader.");
    CComPtr<IUserDatabase> users;
    if (get_UserDatabase(&users) == S_OK && users && savedUsers && ItemCount(savedUsers) > 0) {
      // From layout 11 to one with user groups, with the default schemes as registered: the
      // users of levels 0-2 go to the groups of those schemes, the others to the default group.
      bool defaults = previous == 11 && (sFileSystem == 16 || sFileSystem == 17);
      for (LONG n = 0; defaults && n < 3; ++n)
        defaults = GetTimeSchemeCode(n) == static_cast<LONG>(kDefaultTimeSchemeCodes[n]);
      if (defaults) {
        LONG defaultGroup = 0;
        CComVariant value;
        if (parameters && SUCCEEDED(ReadParameter(parameters, nvpDefaultUserGroup, &value)) &&
            SUCCEEDED(value.ChangeType(VT_I4)))
          defaultGroup = value.lVal;
        quarn::api::ForEachItem<IUser>(savedUsers, [&](IUser* user) {
          EUserLevel level = ulNormalUser;
          if (FAILED(user->get_Level(&level)))
            return;
          user->put_UserGroupID(level == ulNormalUser || level == ulSpecialUser || level == ulNightLockOnlyUser
                                  ? static_cast<LONG>(level)
                                  : defaultGroup);
        });
      }
      noteRestore(users->put_Users(savedUsers), u"Error, failed to restore the users of the reader.");
    } else if (savedUsers && ItemCount(savedUsers) > 0) {
      noteRestore(E_FAIL, u"Error, failed to restore the users of the reader.");
    }
    if (savedHolidays && ItemCount(savedHolidays) > 0)
      noteRestore(AddHolidays(savedHolidays), u"Error, failed to restore the holidays of the reader.");
    if (parameters)
      noteRestore(WriteParameter(parameters, nvpOperationalMode, kept[3]),
                  u"Error, failed to restore the parameters of the reader.");
    ResetAndWait(smApplication, -1, 20000, false, false, true, false);
    if (FAILED(restoreFailure)) {
      READER_ERROR(restoreFailure, restoreText);
      Fire_OnProcessFinished(ptSettingFileSystem, restoreFailure);
      return restoreFailure;
    }
  }
  SetErrorInfo(0, nullptr);
  Fire_OnProcessFinished(ptSettingFileSystem, S_OK);
  return S_OK;
}

HRESULT CProximityReader::CopyFrom(IProximityReader* pintfSourceReader, ECopyFlags eFlags, VARIANT_BOOL fCopyAsync,
                                   VARIANT_BOOL* /*pfSucceeded: the result code tells the outcome*/)
{
  if (!pintfSourceReader)
    return E_INVALIDARG;
  if (IsTrue(fCopyAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = pintfSourceReader;  // copied (counted) by the start
    args[1].vt = VT_I4;
    args[1].lVal = eFlags;
    args[2].vt = VT_I2;
    args[2].iVal = VARIANT_FALSE;
    return StartAsyncMethod(kSlotCopyFrom, u"CopyFrom", args, 3, ptCopyFrom, nullptr);
  }

  Fire_OnProcessStarted(ptCopyFrom);
  bool complete = true;
  auto fail = [&](HRESULT hr, const char16_t* text) {
    Fire_OnProcessFinished(ptCopyFrom, hr);
    return READER_ERROR(hr, text);
  };

  if (eFlags & cfFileSystem) {
    CComVariant value;
    if (pintfSourceReader->GetProperty(CComBSTR(u"FileSystem"), &value) == S_OK && SUCCEEDED(value.ChangeType(VT_I2))) {
      HRESULT hr = SetFileSystem(value.iVal, VARIANT_FALSE, VARIANT_FALSE);
      if (FAILED(hr))
        return fail(hr, u"Error, failed set the filesystem of other reader.");
    }
  }

  if (eFlags & cfParameters) {
    CComPtr<IParameterDatabase> source, target;
    if (FAILED(pintfSourceReader->get_ParameterDatabase(&source)) || !source)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the parameter database of the source reader!");
    if (FAILED(get_ParameterDatabase(&target)) || !target)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the parameter database of the destination reader!");
    CComPtr<ICollection> live, copy;
    HRESULT hr = source->get_Parameters(&live);
    if (SUCCEEDED(hr) && !live)
      hr = E_NOTSUPPORTED;
    if (SUCCEEDED(hr))
      hr = CopyCollection(live, copy);
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the parameters of the source reader!");
    // This reader keeps its own name and address; the source's collection stays whole.
    copy->Remove(CComVariant(static_cast<int>(nvpDeviceName)));
    copy->Remove(CComVariant(static_cast<int>(nvpNetworkAddress)));
    hr = target->put_Parameters(copy);
    if (FAILED(hr))
      return fail(hr, u"Error, failed SET the parameters.");
    if (hr == S_FALSE)
      complete = false;
  }

  if (eFlags & cfUsers) {
    CComPtr<IUserDatabase> source, target;
    if (FAILED(pintfSourceReader->get_UserDatabase(&source)) || !source)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the user database of the source reader!");
    if (FAILED(get_UserDatabase(&target)) || !target)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the user database of the destination reader!");
    if ((eFlags & cfClearUsers) && !(eFlags & cfFileSystem)) {
      HRESULT hr = target->Clear(VARIANT_FALSE, 1);
      if (FAILED(hr))
        return fail(hr, u"Error, failed to clear the userdatabase!");
    }
    CComPtr<ICollection> users;
    HRESULT hr = source->get_Users(&users);
    if (SUCCEEDED(hr) && !users)
      hr = E_NOTSUPPORTED;
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the users of the source reader!");
    hr = target->put_Users(users);
    if (FAILED(hr))
      return fail(hr, u"Error, failed SET the users.");
    if (hr == S_FALSE)
      complete = false;
  }

  if (eFlags & cfHolidays) {
    CComPtr<ICollection> holidays;
    HRESULT hr = pintfSourceReader->get_Holidays(&holidays);
    if (SUCCEEDED(hr) && !holidays)
      hr = E_NOTSUPPORTED;
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the holidays of the source reader!");
    LONG count = 0;
    holidays->get_Count(&count);
    const HRESULT removed = RemoveHolidays();
    if (count == 0) {
      // A source without holidays is copied by the removal alone: its failure is the copy's,
      // and an empty list to add is no holiday left out.
      if (FAILED(removed))
        return fail(removed, u"Error, failed SET the holidays.");
    } else {
      hr = AddHolidays(holidays);
      if (FAILED(hr))
        return fail(hr, u"Error, failed SET the holidays.");
      if (hr == S_FALSE)
        complete = false;
    }
  }

  if (eFlags & cfParameters)
    Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, nullptr);

  const HRESULT result = complete ? S_OK : S_FALSE;
  Fire_OnProcessFinished(ptCopyFrom, result);
  return result;
}
