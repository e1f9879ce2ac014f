/*
 * Drives one proximity reader: requests are built as message objects, sent through Transact and
 * decoded from a reply buffer, while name, serial number, address and logon state are kept in
 * members guarded by the object lock. Parameter, user and event databases, memory access and the
 * control objects are made on first request by GetSubObject, then bound to the network link and to
 * this reader. Name and address changes go through the parameter database as saved parameters, and
 * the members follow after a successful save. XML export and import hand their work to the same
 * sub-objects, and an import or address change reports its start and end as process events.
 */
#include "ProximityReader.h"
#include "ProximityReaderImpl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "Application.h"
#include "Collection.h"
#include "HardwareControl.h"
#include "Holiday.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "UserImport.h"
#include "XMLBase.h"

#include "platform/base/Time.h"
#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quarn::api::IsTrue;
using quarn::api::kDefaultTries;
using quarn::api::ToInteger;
using quarn::api::ToVariantBool;

// Logon compares the transaction's result with this code and answers S_FALSE, so a wrong PIN
// reaches the caller as a plain "no" and not as an error.
constexpr HRESULT kPasswordRefused = E_GENERALERROR;  // the reader's result byte 1
constexpr DWORD kLogonRetryPauseMs = 1100;
constexpr std::size_t kMaxReaderNameLength = 30;
// Automation dates count days, with the time of day as the fraction, so clock seconds divided by
// 86400 can be added to this directly.
constexpr DATE kClockEpoch = 36526.0;  // 2000-01-01 00:00:00 as an automation date

const char16_t kNetworkNotConnected[] = u"Error, the network this reader is attached to, was not connected.";

}  // namespace

CProximityReader::CProximityReader() = default;

CProximityReader::~CProximityReader() = default;

void CProximityReader::FinalRelease()
{
  // The sub-objects go with the destructor, in the reverse of their declaration order.
  ObjectLock lock(this);
  // -1 stands for "no PIN kept", the value ReLogon tests for and Logoff sets.
  m_lPassword = -1;
}

// ---- helpers ------------------------------------------------------------------------------------

HRESULT CProximityReader::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries, WORD timeoutIndex,
                                   LONG* replyLength)
{
  // Callers that decode reply data pass replyLength to bound their reads; those that need just the
  // result leave it out.
  return GetNetworkPtr()->Transact(reply, message, noReply, tries, timeoutIndex, replyLength);
}

HRESULT CProximityReader::ReportNotConnected()
{
  return Report(E_FAIL, kNetworkNotConnected);
}

// Creates the object behind `field` on first request and hands out the same one afterwards, each
// time with a reference of the caller's own. `field` is tested twice: first without the creation
// lock, which covers the usual case cheaply, then again under it, because another thread may have
// completed the creation while this one waited.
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
  // The new object stays in a local pointer until it is bound. If creation or binding fails, the
  // local pointer drops it and `field` stays empty, so no thread sees a half-made object and the
  // next request tries again.
  CComPtr<I> object;
  HRESULT hr = object.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr))
    return hr;
  hr = BindObject(object, link, static_cast<IProximityReader*>(this));
  if (FAILED(hr))
    return hr;
  // The creation lock is still held here; the object lock is nested inside it just for the moment
  // of publishing the pointer.
  ObjectLock lock(this);
  field = object;
  *out = field;
  (*out)->AddRef();
  return S_OK;
}

HRESULT CProximityReader::GetParameterValue(LONG number, VARIANT* value)
{
  // Gives the caller a variant that can be cleared whatever happens below. VariantInit does not
  // free earlier content, so the variant passed in must not own anything.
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
  // A success code with a null pointer counts as a failure here, since the next call needs an
  // object.
  if (!parameter)
    return E_FAIL;
  return parameter->get_Value(value);
}

HRESULT CProximityReader::GetParameterInteger(LONG number, VARTYPE vt, VARIANT* value)
{
  CComVariant raw;
  HRESULT hr = GetParameterValue(number, &raw);
  if (FAILED(hr)) {
    // On this path nothing has been written to the output yet; making it empty lets the caller
    // clear it without a special case.
    VariantInit(value);
    return hr;
  }
  return ToInteger(raw, vt, value);
}

// ---- XML content ------------------------------------------------------------------------------

CComPtr<_INotifyParent> CProximityReader::ApplicationNotify()
{
  // Walks from the network to its application and asks that for the notification interface.
  // Whichever step fails, the result is a null pointer, which _OnSubProcessInfo passes on as "no
  // parent".
  CComPtr<_INotifyParent> notify;
  CComPtr<IReaderNetwork> network;
  CComPtr<IApplication> application;
  if (SUCCEEDED(get_Network(&network)) && network && SUCCEEDED(network->get_Application(&application)) && application)
    application->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&notify));
  return notify;
}

// Asks a sub-object for its own element, in the typed and simple modes of the current build, and
// appends it. An object without XML support or without an element yields S_FALSE, so one missing
// part does not stop the export.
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
    // This lock scope covers the cached members and ends before the sub-objects are fetched,
    // because setting one up may ask the reader and would keep other threads waiting.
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
    // Declared inside the loop so that one pass cannot carry over the number of the one before;
    // the element is written whatever GetVersion returns.
    SHORT version = 0;
    GetVersion(v.type, &version);
    AddElementLong(v.name, version);
  }
  CComPtr<IUserDatabase> users;
  // Compared with S_OK because get_UserDatabase answers S_FALSE with a null pointer when the
  // reader's configuration keeps no databases; the element is then left out.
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
  // The address operator of CComPtr expects an empty pointer, so it is released before the second
  // query.
  node.Release();
  if (alternative && parent->selectSingleNode(CComBSTR(alternative), &node) == S_OK && node)
    return node;
  return nullptr;
}

// Passes the node as IDispatch to the object's XMLDomElement property, which starts that object's
// own import. The property's result comes back unchanged, so S_FALSE stays distinguishable from
// S_OK.
template <class I>
HRESULT PutElement(I* object, IXMLDOMNode* node)
{
  CComPtr<IDispatch> element;
  node->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&element));
  return object->put_XMLDomElement(element);
}

}  // namespace

// Imports users, then parameters, then holidays. Each return after the start event first fires the
// finish event with the same result, so listeners get one end for each start; a new return path
// has to do this too. Nothing is undone here on failure: parts imported before it stay imported.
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
    // S_FALSE means the configuration keeps no user database; the users in the document are passed
    // over and the import goes on with the parameters.
    if (get_UserDatabase(&users) == S_OK && users) {
      HRESULT hr = PutElement(users.p, node);
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptUploading, hr);
        return hr;
      }
      // A partly successful user import does not stop the rest; it is remembered and turns the
      // final result into S_FALSE.
      if (hr == S_FALSE)
        complete = false;
    }
  }

  if (CComPtr<IXMLDOMNode> node = FindChild(current, u"ParameterDatabase", u"parameters")) {
    CComPtr<IParameterDatabase> parameters;
    HRESULT hr = get_ParameterDatabase(&parameters);
    if (SUCCEEDED(hr) && parameters)
      hr = PutElement(parameters.p, node);
    // One test covers both steps: failing to get the database and failing to import into it.
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptUploading, hr);
      return hr;
    }
  }

  // The nodes are gathered first and worked on later, so the lock is free again before holidays
  // are created and sent. The smart pointers in the vector keep the nodes alive until then.
  std::vector<CComPtr<IXMLDOMNode>> holidayNodes;
  {
    ObjectLock lock(this);
    CComPtr<IXMLDOMNode> child;
    current->get_firstChild(&child);
    while (child) {
      LONG type = 0;
      CComBSTR name;
      // Node type 1 is an element; text and comments between the elements are skipped.
      if (SUCCEEDED(child->get_nodeType(&type)) && type == 1 && SUCCEEDED(child->get_nodeName(&name)) && name &&
          std::u16string_view(name.m_str) == u"Holiday")
        holidayNodes.push_back(child);
      // The sibling is fetched into a fresh pointer while `child` still holds the current node;
      // assigning it afterwards releases that node.
      CComPtr<IXMLDOMNode> next;
      child->get_nextSibling(&next);
      child = next;
    }
  }
  // A document without Holiday elements leaves the reader's holidays as they are, while one or
  // more replace the whole set. With three elements, three objects are created and collected
  // first, and just then are the old ones removed and the three added. If creating one fails, the
  // old set has not been touched.
  if (!holidayNodes.empty()) {
    CComPtr<ICollection> holidays;
    if (SUCCEEDED(NewCollection(holidays)) && holidays) {
      for (IXMLDOMNode* node : holidayNodes) {
        // A holiday that cannot be made fails the import rather than leaving it out.
        CComPtr<IHoliday> holiday;
        const HRESULT made = CreateBoundObject<CHoliday>(GetNetworkLink(), static_cast<IProximityReader*>(this),
                                                         holiday);
        if (FAILED(made)) {
          Fire_OnProcessFinished(ptUploading, made);
          return made;
        }
        PutElement(holiday.p, node);
        CComVariant item(static_cast<IDispatch*>(holiday.p));
        holidays->Add(item);
      }
      // A failure here is the import's failure, as for the databases above.
      HRESULT hr = RemoveHolidays();
      // Adding is tried only after a successful removal, so new holidays are not mixed with old
      // ones.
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
  // Stays S_OK if there is no user database to upload into, and the finish event then carries
  // S_OK.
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

// Gives a failure its own start and finish pair, so that listeners do not see an end without a
// start, and returns the code unchanged for the caller to pass on.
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
  // User and event searches are also reported to the application; for other process types the
  // parent stays null.
  if (ProcessType == ptSearchingUsers || ProcessType == ptSearchingEvents)
    parent = ApplicationNotify();
  return Fire_OnProcessInfo(ProcessType, SubProcessType, Info, parent, BaseObject);
}

// ---- identity -----------------------------------------------------------------------------------

HRESULT CProximityReader::OnInitialize(LONG lParam)
{
  ObjectLock lock(this);
  // The two values read here are dropped: the calls are made to fill the name and serial number
  // caches. Their results are ignored, so a reader that does not answer can still be initialized.
  // Both getters take the object lock again, which a critical section allows on the same thread.
  if (lParam == 0) {
    CComBSTR name;
    get_Name(&name);
    LONG serial = 0;
    get_SerialNumber(&serial);
  }
  return NewCollection(m_pTimeSchemes);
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
  // The network is the bound link itself seen through another interface; QueryInterface adds the
  // reference that the caller has to release.
  return link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(ppintfNetwork));
}

HRESULT CProximityReader::get_Name(BSTR* pbstrName)
{
  if (!pbstrName)
    return E_POINTER;
  *pbstrName = nullptr;
  {
    ObjectLock lock(this);
    // An empty name counts as "not read yet", so a reader whose name really is empty is asked
    // again on each call.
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
    return Report(hr, u"Error while retrieving the reader name.");
  // FAILED does not catch this code, so it is tested separately and returned before the reply is
  // decoded; the cached name stays as it was.
  if (hr == S_INPROGRESS)
    return hr;
  // Name characters follow the result byte; the length byte counts three bytes that are no name
  // (the command byte, the result byte and the field's terminator).
  std::size_t count = reply[2] > 3 ? reply[2] - 3u : 0u;
  const std::size_t dataEnd = static_cast<std::size_t>(length) - 1;  // the checksum
  const std::size_t available = dataEnd > CQR9Reply::kDataIndex ? dataEnd - CQR9Reply::kDataIndex : 0u;
  // The smallest of three limits wins: the reader's own count, the maximum name length and the
  // bytes that really arrived before the checksum. A length byte of 40 gives 37, which is cut to
  // 30; if the frame holds just 12 data bytes, 12 are taken, so the loop stays inside the received
  // data.
  count = std::min({count, kMaxReaderNameLength, available});
  std::u16string name;
  for (std::size_t i = 0; i < count; ++i)
    name.push_back(static_cast<char16_t>(reply[CQR9Reply::kDataIndex + i]));
  // Removes the padding at the end only: "Door 1" followed by blanks and zeros becomes "Door 1",
  // with its inner blank kept.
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
  // A null string is stored as an empty name.
  CComVariant value(bstrName ? bstrName : u"");
  hr = parameter->put_Value(value);
  if (FAILED(hr))
    return hr;
  VARIANT_BOOL saved = VARIANT_FALSE;
  hr = parameter->Save(VARIANT_FALSE, &saved);
  // Only S_OK updates the cache; with another success code the old cached name stays.
  if (hr == S_OK) {
    // The name as the reader keeps it: cut at the parameter's size.
    SHORT size = 0;
    parameter->get_Size(&size);
    const std::u16string_view name = quarn::com::BstrView(bstrName);
    ObjectLock lock(this);
    // With a size of 16, a name of 20 characters is cached as its first 16. A size of 0 or less
    // empties the cache, which makes the next get_Name ask the reader.
    m_bstrName = name.substr(0, static_cast<std::size_t>(size > 0 ? size : 0));
  }
  return hr;
}

// Sets the cached name only and sends nothing. Null or an empty string clears the cache, so the
// next get_Name reads from the reader again.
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
    // -1 marks a number that has not been read. A refresh skips this test but leaves the cached
    // number in place until a new one has been obtained.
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
  // Returned before the failure test so that a pending command does not lead to the fallback
  // through the reader's memory.
  if (hr == S_INPROGRESS)
    return hr;
  DWORD serial = 0;
  CQR9Reply answer;
  if (SUCCEEDED(hr) && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                        !answer.GetU32LE(CQR9Reply::kDataIndex, &serial)))
    hr = E_FAIL;  // an answer too short to hold the number is no number
  // Reached both when the command failed and when its answer was too short. If the fallback fails
  // as well, the cached number is not changed and the output remains 0.
  if (FAILED(hr)) {
    // The reader's memory holds the number too.
    CComPtr<IMemoryAccess> memory;
    if (FAILED(get_MemoryAccess(&memory)) || !memory)
      return Report(hr,
                    u"Error while retrieving the serial number of the reader (could not get memory access object).");
    CComBSTR property(u"SerialNumber");
    CComVariant value;
    hr = memory->_GetMemoryProperty(property, &value);
    CComVariant number;
    if (SUCCEEDED(hr))
      hr = ToInteger(value, VT_I4, &number);
    if (FAILED(hr))
      return Report(hr, u"Error while retrieving the serial number of the reader (could not get serial from SA).");
    serial = static_cast<DWORD>(number.lVal);
  }
  ObjectLock lock(this);
  // The 32 bits are kept as they are in a signed type, so 0x80000001 appears as -2147483647. A
  // number of 0xFFFFFFFF becomes -1, the "not read" mark, and is therefore asked for again next
  // time.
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

// Changes the address this object uses to talk to the reader, not the one stored in the reader;
// ChangeNetworkAddress does the latter.
HRESULT CProximityReader::_SetNetworkAddress(SHORT NetworkAddress)
{
  // The cast lets one comparison cover both ends of the range: -1 becomes 65535 and is refused
  // just as 256 is.
  if (static_cast<WORD>(NetworkAddress) > 255)
    return Report(E_INVALIDARG, u"Error, the networkaddress should be a value between 0 and 255!");
  ObjectLock lock(this);
  m_sNetworkAddress = NetworkAddress;
  // A bound object's helper follows at once; an unbound one learns the address when it is made.
  if (IsBound())
    GetNetworkPtr()->SetAddress(static_cast<WORD>(NetworkAddress));
  return S_OK;
}

// Stores a new address in the reader, either on a worker or directly. Both ways first pass the
// same checks: an unchanged address is answered with S_FALSE, and one out of range or already used
// by a reader on the network with E_INVALIDARG, before anything is sent or any event fired.
HRESULT CProximityReader::ChangeNetworkAddress(SHORT NewNetworkAddress, VARIANT_BOOL ResetNow, VARIANT_BOOL ChangeAsync)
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
    return Report(E_INVALIDARG, u"Error, the networkaddress should be a value between 0 and 255!");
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
    // The worker's call gets ChangeAsync as false, so it runs the synchronous part below instead
    // of starting another worker.
    args[2].iVal = VARIANT_FALSE;
    bool wasBusy;
    {
      ObjectLock lock(this);
      // Reading and setting the flag in one locked step means that of two starts at the same
      // moment only one sees it as free.
      wasBusy = std::exchange(m_fAddressChangeBusy, true);
    }
    HRESULT hr = StartAsyncMethodAfterEnd(!wasBusy, kSlotChangeNetworkAddress, u"ChangeNetworkAddress", args, 3,
                                          ptChangingNetworkAddress, nullptr);
    // After a failed start the flag is cleared if this call had set it, or if no worker is running
    // in the slot. Otherwise it belongs to a change still under way and must stay set.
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
      // The new address is only noted as pending; this method does not write m_sNetworkAddress
      // itself. The network is told the old and the new address before the optional reset.
      m_sPendingNetworkAddress = NewNetworkAddress;
    }
    network->_ChangeReaderAddress(current, NewNetworkAddress);
    // With a reset its result becomes the result of the change; without one, S_OK replaces
    // whichever success code Save gave.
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
    return Report(E_INVALIDARG, u"Error, incorrect user level specified.");
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    // Cleared before the command goes out, so a refused or failed attempt leaves the object logged
    // off. Level and PIN are overwritten only further down, which keeps the last accepted ones for
    // ReLogon.
    ObjectLock lock(this);
    m_fLoggedOn = false;
  }
  CQR9MessageLogon message(LogonLevel, PinCode);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (hr == kPasswordRefused)
    return S_FALSE;
  // A timeout gets one more single try after a pause. The refusal has to be tested again for that
  // try, or the failure test below would report a wrong PIN as an error.
  if (hr == E_TIMEOUT) {
    Sleep(kLogonRetryPauseMs);
    hr = Transact(reply, message, FALSE, 1, atTimeoutNormal);
    if (hr == kPasswordRefused)
      return S_FALSE;
  }
  if (FAILED(hr))
    return Report(hr, u"Error, logon failed!");
  {
    // S_INPROGRESS passes through here as well: the logon data are stored, but the method returns
    // before setting pfSucceeded, which stays VARIANT_FALSE.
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
    // The values are copied out under the lock, since Logon sends its command without holding it
    // and writes the same members on success.
    ObjectLock lock(this);
    password = m_lPassword;
    level = m_eLogonLevel;
    autoAuthorize = m_fAutoAuthorize;
    m_fLoggedOn = false;
  }
  // Refused only if there is neither a kept PIN nor automatic authorization; with the latter
  // switched on, -1 is passed to Logon as the PIN.
  if (password == -1 && !autoAuthorize)
    return Report(E_UNEXPECTED,
                  u"Error, first call Logon before calling this method and make sure the "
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
    return Report(hr, u"Error, logoff failed!");
  // Reached only after the reader accepted the logoff. A failed one keeps the PIN and the
  // logged-on state, so ReLogon remains possible.
  ObjectLock lock(this);
  m_lPassword = -1;
  m_fLoggedOn = false;
  return hr;
}

HRESULT CProximityReader::get_IsLoggedOn(VARIANT_BOOL* pfLoggedOn)
{
  ObjectLock lock(this);
  // The pointer may be null here, because the return value carries the same answer: S_OK for
  // logged on, S_FALSE for not.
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
  // For example, 129600 seconds are 1.5 days, giving 36527.5, which is noon on 2000-01-02.
  return kClockEpoch + static_cast<double>(seconds) / 86400.0;
}

bool CProximityReader::DateToClockSeconds(DATE date, DWORD* seconds)
{
  // The inverse of ClockSecondsToDate. Most times of day have no exact binary fraction, so the
  // product may fall just below a whole second; cutting it off instead of rounding would lose that
  // second.
  const double value = std::round((date - kClockEpoch) * 86400.0);  // halves away from zero
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // upper bound is the largest 32-bit count; one day before the epoch gives -86400 and is refused.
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
  // Decoded only on S_OK, so a command still in progress is not mistaken for a short answer.
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     !answer.GetU32LE(CQR9Reply::kDataIndex, &seconds)))
    hr = E_FAIL;  // an answer without the four clock bytes
  if (FAILED(hr))
    return Report(hr, u"Error while getting the realtime clock value.");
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
    return Report(E_INVALIDARG, u"Error while setting the realtime clock");
  CQR9MessageSetRTCTime message(seconds);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return Report(hr, u"Error while setting the realtime clock");
  return hr;
}

// ---- sub-objects ----------------------------------------------------------------------------

HRESULT CProximityReader::get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase)
{
  return GetSubObject(m_pParameterDatabase, CLSID_ParameterDatabase, ppintfParameterDatabase);
}

// Answers in three ways: S_OK for a configuration with databases, S_FALSE for one without, and a
// failure if the configuration could not be read. The callers go on only with S_OK and return the
// rest unchanged, leaving their output null.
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
  // Made without asking for the software configuration, unlike the user and event databases;
  // GetSerialNumber depends on this object when its command fails.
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

// ---- locate -----------------------------------------------------------------------------------

HRESULT CProximityReader::get_Locate(VARIANT_BOOL* pfEnabled)
{
  if (!pfEnabled)
    return E_POINTER;
  *pfEnabled = VARIANT_FALSE;
  // The blinking runs in the reader's hardware control; a reader that cannot have one does
  // not blink.
  CComPtr<IHardwareControl> control;
  CComPtr<_ILocate> locate;
  // The order matters: each test runs only if the one before it passed, so `control` is set by the
  // time it is queried. Any failure is answered with S_FALSE and "not blinking".
  if (!GetNetworkLink() || FAILED(get_HardwareControl(&control)) ||
      FAILED(control->QueryInterface(quarn::com::uuid_of<_ILocate>(), reinterpret_cast<void**>(&locate))))
    return S_FALSE;
  // The state comes back in the result code; anything but S_OK, errors included, counts as not
  // blinking.
  const HRESULT hr = locate->_IsLocating();
  *pfEnabled = ToVariantBool(hr == S_OK);
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CProximityReader::put_Locate(VARIANT_BOOL fEnabled)
{
  CComPtr<IHardwareControl> control;
  // Unlike get_Locate, failures are passed on here, because the caller asked for an action and
  // must learn that it did not happen.
  HRESULT hr = get_HardwareControl(&control);
  if (FAILED(hr))
    return hr;
  CComPtr<_ILocate> locate;
  hr = control->QueryInterface(quarn::com::uuid_of<_ILocate>(), reinterpret_cast<void**>(&locate));
  if (FAILED(hr))
    return hr;
  return IsTrue(fEnabled) ? locate->_StartLocate() : locate->_StopLocate();
}
