/*
 * Reads, caches, writes and exports the numbered parameters of one reader. CollectParameters
 * checks the range and CollectRun then reads number by number through FindParameter, which turns
 * each GetNVP answer into a CParameter and, once a collection is complete, answers from it.
 * put_Parameters and ParseXML write values back through the parameters' Save, while GenerateXML
 * collects first if nothing has been collected. The shared state is m_pParameters with
 * m_fCollected, both guarded by the object's lock. That lock is released before reader commands
 * and before events are fired, so a handler may call back into the database.
 */
#include "ParameterDatabase.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "Collection.h"
#include "ObjectHelpers.h"
#include "Parameter.h"
#include "QR9Message.h"
#include "QR9Reply.h"

#include <vector>

namespace {

using quarn::api::IsTrue;
using quarn::api::kCancelWaitMs;
using quarn::api::kDefaultTries;

constexpr HRESULT kNotWritable = E_GENERALERROR2;  // the reader's result byte 2
constexpr LONG kLastParameterNumber = 255;         // the reader command carries one byte
constexpr LONG kTableEnd = 60;                     // the XML hooks collect 0 to 59

// Parameters that are never written as part of a set: the bus address, the reader's name and
// the two level PIN codes (and the unknown number).
bool NeverWrittenInSets(LONG number)
{
  return number == nvpUnknown || number == nvpNetworkAddress || number == nvpDeviceName ||
         number == nvpUserLevelPassword || number == nvpInstallerLevelPassword;
}

// Parameters that the simple export format leaves out.
bool LeftOutOfSimpleFormat(LONG number)
{
  switch (number) {
  case 7:
  case 8:
  case 9:
  case 10:
  case 24:
  case 25:
  case 39:
  case 46:
  case 47:
    return true;
  default:
    return false;
  }
}

// Gives null for an item that holds no object or an object without IParameter, so callers test the
// pointer instead of a result code. Reading punkVal is right for VT_DISPATCH too: both pointers
// share the variant's union and IDispatch derives from IUnknown.
CComPtr<IParameter> ParameterOfItem(const VARIANT& item)
{
  CComPtr<IParameter> parameter;
  if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal)
    item.punkVal->QueryInterface(IID_IParameter, reinterpret_cast<void**>(&parameter));
  return parameter;
}

// The child elements of a node with a given name, in document order.
std::vector<CComPtr<IXMLDOMNode>> ChildElements(IXMLDOMNode* parent, std::u16string_view name)
{
  // Looks at direct children only and compares names case-sensitively, which is why callers ask
  // once per spelling. A null parent gives an empty list.
  std::vector<CComPtr<IXMLDOMNode>> found;
  CComPtr<IXMLDOMNode> child;
  if (!parent || FAILED(parent->get_firstChild(&child)))
    return found;
  while (child) {
    LONG type = 0;
    CComBSTR nodeName;
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && SUCCEEDED(child->get_nodeName(&nodeName)) &&
        nodeName.view() == name)
      found.push_back(child);
    // After the last child get_nextSibling returns S_FALSE with a null node. That is no failure,
    // so the loop ends through the null child and not through the break.
    CComPtr<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(&next)))
      break;
    child = next;
  }
  return found;
}

}  // namespace

HRESULT CParameterDatabase::OnInitialize(LONG)
{
  // A repeated call keeps the existing collection and what it holds.
  ObjectLock lock(this);
  if (m_pParameters)
    return S_OK;
  return NewCollection(m_pParameters);
}

// Gives null when there is no reader link or the reader lacks the interface; callers pass the
// result on to the event functions as it is.
CComPtr<_INotifyParent> CParameterDatabase::ReaderNotify()
{
  CComPtr<_INotifyParent> notify;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (reader)
    reader->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&notify));
  return notify;
}

HRESULT CParameterDatabase::NewParameter(CComPtr<IParameter>& parameter)
{
  // The parameter shares this database's network and reader.
  return CreateBoundObject<CParameter>(GetNetworkLink(), GetReaderLink(), parameter);
}

// ---- IParameterDatabase -------------------------------------------------------------------------

HRESULT CParameterDatabase::get_Reader(IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_FAIL;
  return reader->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(ppintfReader));
}

HRESULT CParameterDatabase::get_Count(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  ObjectLock lock(this);
  // Without a collection the count stays 0 and the call still succeeds.
  if (m_pParameters)
    m_pParameters->get_Count(plCount);
  return S_OK;
}

HRESULT CParameterDatabase::get_IsCollectingParameters(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fCollected;
  }
  // The flag is asked before the worker slot: CollectRun sets it before firing its finish event,
  // so a handler of that event already sees csCollected although the worker may still be running.
  if (collected)
    *peStatus = csCollected;
  else
    *peStatus = IsRunning(kSlotCollect) ? csBusy : csNotCollected;
  return S_OK;
}

HRESULT CParameterDatabase::CancelCollectingParameters()
{
  // The loop in CollectRun ends itself at its IsCancelRequested checks, which lie between reader
  // commands, so a command under way is not broken off there.
  return Cancel(kSlotCollect, kCancelWaitMs);
}

// Callers must compare with S_OK and not use SUCCEEDED: a parameter the reader does not have gives
// S_FALSE with a null pointer.
HRESULT CParameterDatabase::FindParameter(ENVP nvp, IParameter** ppintfParameter)
{
  if (!ppintfParameter)
    return E_POINTER;
  *ppintfParameter = nullptr;
  {
    ObjectLock lock(this);
    // The collection counts only while m_fCollected is set. During CollectRun it is cleared, so
    // each number is read from the reader. A number missing from a finished collection also falls
    // through to the reader, and the parameter read that way is not added to the collection.
    if (m_fCollected && m_pParameters) {
      CComVariant item;
      if (m_pParameters->Item(CComVariant(static_cast<int>(nvp)), &item) == S_OK) {
        CComPtr<IParameter> parameter = ParameterOfItem(item);
        if (parameter) {
          *ppintfParameter = parameter.Detach();
          return S_OK;
        }
      }
    }
  }
  // The reader command carries the number in one byte: no number outside it is asked for.
  if (nvp < 0 || nvp > kLastParameterNumber)
    return Report(E_INVALIDARG, u"Error while getting parameter number %ld.", static_cast<LONG>(nvp));

  CQR9MessageGetNVP message(static_cast<BYTE>(nvp));
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  LONG length = 0;
  HRESULT hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  // Passed back as it is, without an error report.
  if (hr == S_INPROGRESS)
    return hr;
  if (hr == CParameter::kNoSuchParameter)
    return S_FALSE;
  if (FAILED(hr))
    return Report(hr, u"Error while getting parameter number %ld.", static_cast<LONG>(nvp));

  CComPtr<IParameter> parameter;
  hr = NewParameter(parameter);
  if (FAILED(hr))
    return Report(hr, u"Failed to create a parameter object.");
  // The result can be ignored because GetParamFlags sets the flags to 0 first, so a number without
  // a descriptor is decoded with no flags. The call is made without the database lock held.
  LONG flags = 0;
  GetParamFlags(nvp, &flags);
  hr = parameter->_Decode(reply, static_cast<INT>(length), flags);
  if (FAILED(hr))
    return hr;
  *ppintfParameter = parameter.Detach();
  return S_OK;
}

// The end is exclusive: 0 and 60 read the numbers 0 to 59, and equal values read nothing and give
// S_FALSE. The synchronous call gives the size of the collection in plParameters, even after an
// error; the asynchronous one leaves plParameters untouched.
HRESULT CParameterDatabase::CollectParameters(VARIANT_BOOL CollectAsync, ENVP StartParameter, ENVP EndParameter,
                                              LONG* plParameters)
{
  if (StartParameter < 0)
    return Report(E_INVALIDARG, u"Error, the start parameter must be greater then 0!");
  if (StartParameter > EndParameter)
    return Report(E_INVALIDARG, u"Error, the start parameter cannot be greater then the end parameter!");
  if (EndParameter >= 255)
    return Report(E_INVALIDARG, u"Error, the end parameter may not be larger then 255!");

  if (IsTrue(CollectAsync)) {
    // The arguments repeat this call with CollectAsync false, so the worker's call takes the
    // synchronous path below instead of starting another worker.
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I2;
    args[0].iVal = VARIANT_FALSE;
    args[1].vt = VT_I4;
    args[1].lVal = StartParameter;
    args[2].vt = VT_I4;
    args[2].lVal = EndParameter;
    CComPtr<_INotifyParent> notify = ReaderNotify();
    return StartAsyncMethod(kSlotCollect, u"CollectParameters", args, 3, ptCollectingParameters, notify.p);
  }

  HRESULT hr = CollectRun(StartParameter, EndParameter);
  if (plParameters) {
    LONG count = 0;
    get_Count(&count);
    *plParameters = count;
  }
  return hr;
}

// Replaces the whole collection, even for a small range. The finish event and the return value
// tell different things: a run cancelled after three parameters fires S_FALSE but returns S_OK,
// and an uncancelled run that found nothing fires S_OK but returns S_FALSE.
HRESULT CParameterDatabase::CollectRun(LONG start, LONG end)
{
  CComPtr<_INotifyParent> notify = ReaderNotify();
  LONG before = 0;
  {
    ObjectLock lock(this);
    if (m_pParameters) {
      m_pParameters->get_Count(&before);
      m_pParameters->Clear();
    }
    // Has to be cleared before the loop, or FindParameter could answer from the collection being
    // rebuilt.
    m_fCollected = false;
  }
  if (before > 0)
    Fire_OnProcessInfo(ptParameterdatabaseChange, sptCleared, CComVariant());

  Fire_OnProcessStarted(ptCollectingParameters, notify);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptCollectingParameters, E_FAIL, notify);
    return E_FAIL;
  }
  // Stays off for the whole series of reader commands; the loop leaves by break and not by return,
  // so that the line switching it on again is reached.
  reader->put_EnableRFID(VARIANT_FALSE);

  LONG found = 0;
  bool cancelled = false;
  for (LONG n = start; n < end && n < 256; ++n) {
    // Progress counts the parameters found, not the numbers tried. For 0 to 60 with 0 and 1
    // present and 2 missing, the step for number 3 reports 2 of 60.
    FireProgressInfo(ptCollectingParameters, found, end - start, notify);
    CComPtr<IParameter> parameter;
    if (FindParameter(static_cast<ENVP>(n), &parameter) != S_OK || !parameter)
      continue;
    // A request that came in during the reader command drops the parameter just read. The second
    // check, after the events, catches a handler that cancels; that parameter is already stored
    // and counted.
    if (IsCancelRequested(kSlotCollect)) {
      cancelled = true;
      break;
    }
    {
      // Stored under its number as an int variant, the same key that FindParameter looks up.
      ObjectLock lock(this);
      if (m_pParameters)
        m_pParameters->Insert(CComVariant(static_cast<int>(n)), CComVariant(static_cast<IDispatch*>(parameter.p)));
    }
    ++found;
    FireItemInfo(ptCollectingParameters, sptItemFound, parameter, notify);
    FireItemInfo(ptParameterdatabaseChange, sptItemAdded, parameter);
    if (IsCancelRequested(kSlotCollect)) {
      cancelled = true;
      break;
    }
  }
  {
    ObjectLock lock(this);
    // Also set after a cancelled run: what was found until then counts as the collection, and
    // later calls do not collect again by themselves.
    m_fCollected = true;
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  Fire_OnProcessFinished(ptCollectingParameters, cancelled ? S_FALSE : S_OK, notify);
  return found == 0 ? S_FALSE : S_OK;
}

HRESULT CParameterDatabase::get_Parameters(ICollection** ppintfParameters)
{
  if (!ppintfParameters)
    return E_POINTER;
  *ppintfParameters = nullptr;
  bool collected;
  {
    ObjectLock lock(this);
    if (!m_pParameters)
      return E_FAIL;
    collected = m_fCollected;
  }
  if (!collected)
    return Report(E_UNEXPECTED,
                  u"Error, the parameters are not yet collected, first call the "
                  u"CollectParameters method before calling this method.");
  // The caller gets a collection of its own, so adding or removing entries there does not change
  // the database's. The merge runs under the lock so that Clear or a new run cannot empty the
  // source halfway.
  CComPtr<ICollection> copy;
  HRESULT hr = NewCollection(copy);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = copy->Merge(m_pParameters);
  }
  if (FAILED(hr))
    return hr;
  *ppintfParameters = copy.Detach();
  return S_OK;
}

// Writes as many of the given parameters as it can: a failed one turns the result into S_FALSE and
// the loop goes on. Only a failing _Init ends the loop early.
HRESULT CParameterDatabase::put_Parameters(ICollection* pintfParameters)
{
  if (!pintfParameters)
    return E_INVALIDARG;
  bool collected;
  {
    ObjectLock lock(this);
    if (!m_pParameters)
      return E_FAIL;
    collected = m_fCollected;
  }
  CComPtr<_INotifyParent> notify = ReaderNotify();
  Fire_OnProcessStarted(ptSettingParameters, notify);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptSettingParameters, E_FAIL, notify);
    return E_FAIL;
  }
  reader->put_EnableRFID(VARIANT_FALSE);
  LONG total = 0;
  pintfParameters->get_Count(&total);

  bool failure = false;
  LONG index = 0;
  CComVariant item;
  for (HRESULT step = pintfParameters->get_FirstItem(&item); step == S_OK;
       item.Clear(), step = pintfParameters->get_NextItem(&item), ++index) {
    CComPtr<IParameter> given = ParameterOfItem(item);
    ENVP number = nvpUnknown;
    VARIANT_BOOL readOnly = VARIANT_FALSE;
    // Entries that are no parameter, belong to NeverWrittenInSets or are read-only are passed over
    // without counting as failures, but they still advance the progress.
    if (given && SUCCEEDED(given->get_Number(&number)) && !NeverWrittenInSets(number) &&
        SUCCEEDED(given->get_IsReadOnly(&readOnly)) && readOnly != VARIANT_TRUE) {
      CComVariant value;
      HRESULT hr = given->get_Value(&value);
      if (FAILED(hr)) {
        failure = true;
      } else if (collected) {
        // With a collection the value goes through the database's own parameter, not the given
        // object, which may come from another database. Save gets VARIANT_FALSE because RFID is
        // already off for the whole loop.
        CComPtr<IParameter> own;
        hr = FindParameter(number, &own);
        if (hr != S_OK || !own) {
          failure = true;
        } else if (FAILED(own->put_Value(value)) || FAILED(own->Save(VARIANT_FALSE, nullptr))) {
          failure = true;
        }
      } else {
        // Without a collection nothing is read first: a new parameter is built from the given
        // number, type and value and written directly.
        CComPtr<IParameter> fresh;
        if (SUCCEEDED(NewParameter(fresh))) {
          ENVPType type = ntUnknown;
          given->get_Type(&type);
          LONG flags = 0;
          GetParamFlags(number, &flags);
          hr = fresh->_Init(number, type, value, VARIANT_FALSE, flags);
          if (FAILED(hr)) {
            // This early exit has to do what the end of the method does: switch RFID on again and
            // fire the finish event that matches the start event.
            reader->put_EnableRFID(VARIANT_TRUE);
            hr = Report(hr, u"Error, while initializing a new parameter.");
            Fire_OnProcessFinished(ptSettingParameters, hr, notify);
            return hr;
          }
          hr = fresh->Save(VARIANT_FALSE, nullptr);
          // The reader's refusal to write is tolerated on this path only, where its own access
          // rights were not read beforehand. With a collection, the same answer counts as a
          // failure.
          if (FAILED(hr) && hr != kNotWritable)
            failure = true;
        }
      }
    }
    FireProgressInfo(ptSettingParameters, index, total, notify);
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  const HRESULT result = failure ? S_FALSE : S_OK;
  Fire_OnProcessFinished(ptSettingParameters, result, notify);
  return result;
}

HRESULT CParameterDatabase::Clear()
{
  HRESULT hr;
  {
    ObjectLock lock(this);
    if (!m_pParameters)
      return E_FAIL;
    // With nothing collected there is no change to announce, so no event is fired.
    if (!m_fCollected)
      return S_OK;
    hr = m_pParameters->Clear();
    m_fCollected = false;
  }
  // Fired after the lock is released, since a handler may call back into the database.
  Fire_OnProcessInfo(ptParameterdatabaseChange, sptCleared, CComVariant());
  return hr;
}

HRESULT CParameterDatabase::_InternalReset()
{
  return Clear();
}

HRESULT CParameterDatabase::_OnParameterSaved(IParameter* pintfParameter)
{
  CComPtr<IDispatch> item;
  if (pintfParameter)
    pintfParameter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item));
  FireItemInfo(ptParameterdatabaseChange, sptItemModified, item);
  return S_OK;
}

// ---- _IParameterInfo ----------------------------------------------------------------------------

HRESULT CParameterDatabase::Descriptor(LONG number, const CParamInfo** info)
{
  LONG size;
  {
    ObjectLock lock(this);
    size = GetParamInfoCount();
  }
  if (number < 0 || number >= size)
    return E_INVALIDARG;
  {
    ObjectLock lock(this);
    *info = GetParamInfoEntry(number);
  }
  return *info ? S_OK : S_FALSE;
}

HRESULT CParameterDatabase::GetParamInfo(LONG lParamNumber, VARIANT_BOOL fLong, BSTR* pbstrText)
{
  if (!pbstrText)
    return E_POINTER;
  *pbstrText = nullptr;
  const CParamInfo* info = nullptr;
  HRESULT hr = Descriptor(lParamNumber, &info);
  if (hr != S_OK)
    return hr;
  const std::u16string& text = IsTrue(fLong) ? info->longText : info->shortText;
  *pbstrText = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still gives a non-null BSTR of length 0, so null means only that the allocation
  // failed.
  return *pbstrText ? S_OK : E_OUTOFMEMORY;
}

HRESULT CParameterDatabase::GetParamFlags(LONG lParamNumber, LONG* plFlags)
{
  if (!plFlags)
    return E_POINTER;
  *plFlags = 0;
  const CParamInfo* info = nullptr;
  HRESULT hr = Descriptor(lParamNumber, &info);
  if (hr != S_OK)
    return hr;
  *plFlags = static_cast<LONG>(info->flags);
  return S_OK;
}

HRESULT CParameterDatabase::GetParamValueCount(LONG lParamNumber, LONG* plNumberOfValues)
{
  if (!plNumberOfValues)
    return E_POINTER;
  *plNumberOfValues = 0;
  const CParamInfo* info = nullptr;
  HRESULT hr = Descriptor(lParamNumber, &info);
  if (hr != S_OK)
    return hr;
  *plNumberOfValues = static_cast<LONG>(info->values.size());
  return S_OK;
}

HRESULT CParameterDatabase::GetParamValueInfo(LONG lParamNumber, LONG lValueIndex, VARIANT_BOOL fLong, LONG* plValue,
                                              LONG* plID, BSTR* pbstrText)
{
  if (!pbstrText)
    return E_POINTER;
  *pbstrText = nullptr;
  const CParamInfo* info = nullptr;
  HRESULT hr = Descriptor(lParamNumber, &info);
  if (hr != S_OK)
    return hr;
  // An index past the last value gives S_FALSE and a null text, so a caller can count up from 0
  // until the result is no longer S_OK. plValue and plID are optional and are not written in that
  // case.
  if (lValueIndex < 0 || static_cast<std::size_t>(lValueIndex) >= info->values.size())
    return S_FALSE;
  const CParamValueInfo& value = info->values[static_cast<std::size_t>(lValueIndex)];
  if (plValue)
    *plValue = value.value;
  if (plID)
    *plID = static_cast<LONG>(value.textId);
  const std::u16string& text = IsTrue(fLong) ? value.longText : value.shortText;
  *pbstrText = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstrText ? S_OK : E_OUTOFMEMORY;
}

// ---- XML ----------------------------------------------------------------------------------------

HRESULT CParameterDatabase::AppendParameters(ICollection* parameters, bool fSimpleFormat)
{
  // Only the list is copied under the lock. The elements are made after it is released, because
  // parameters take their own lock and the order is parameter before database.
  std::vector<CComPtr<IDispatch>> items;
  {
    ObjectLock lock(this);
    items = quarn::api::CollectionItems(parameters);
  }
  return AppendItemElements(items, fSimpleFormat);
}

HRESULT CParameterDatabase::GenerateXML(bool fSimpleFormat)
{
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fCollected;
  }
  if (!collected) {
    HRESULT hr = CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(kTableEnd), nullptr);
    // S_FALSE, a run that found nothing, passes this test and leads to an export without
    // parameters.
    if (FAILED(hr))
      return hr;
  }
  CComPtr<ICollection> all;
  {
    ObjectLock lock(this);
    all = m_pParameters;
  }
  if (!all)
    return E_FAIL;
  if (!fSimpleFormat)
    return AppendParameters(all, false);

  CComPtr<ICollection> chosen;
  HRESULT hr = NewCollection(chosen);
  if (FAILED(hr))
    return hr;
  // Copied first for the same lock order: get_Number below takes the parameter's lock and must not
  // be called with the database's held.
  std::vector<CComVariant> items;
  {
    ObjectLock lock(this);
    CComVariant item;
    for (HRESULT step = all->get_FirstItem(&item); step == S_OK; step = all->get_NextItem(&item))
      items.push_back(item);
  }
  for (const CComVariant& item : items) {
    CComPtr<IParameter> parameter = ParameterOfItem(item);
    ENVP number = nvpUnknown;
    if (!parameter || FAILED(parameter->get_Number(&number)) || LeftOutOfSimpleFormat(number))
      continue;
    // A number without a descriptor has flags 0 and is therefore kept.
    LONG flags = 0;
    GetParamFlags(number, &flags);
    if (flags & static_cast<LONG>(kParamFlagNotSimple))
      continue;
    chosen->Add(item);
  }
  return AppendParameters(chosen, true);
}

HRESULT CParameterDatabase::ParseXML()
{
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fCollected;
  }
  if (!collected) {
    HRESULT hr = CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(kTableEnd), nullptr);
    if (FAILED(hr)) {
      // The collecting run fires events of its own process type only. This pair gives a listener
      // for ptSettingParameters its start and finish with the error as well.
      Fire_OnProcessStarted(ptSettingParameters);
      Fire_OnProcessFinished(ptSettingParameters, hr);
      return hr;
    }
  }

  // The element handed in is the database's own, or a document's main element above it.
  CComPtr<IXMLDOMElement> current = CurrentElement();
  CComPtr<IXMLDOMNode> database(current);
  if (current) {
    CComBSTR name;
    current->get_nodeName(&name);
    if (name.view() != u"ParameterDatabase" && name.view() != u"parameterdatabase") {
      // If neither spelling is found below, the search for parameters starts at the element handed
      // in.
      auto below = ChildElements(current, u"ParameterDatabase");
      if (below.empty())
        below = ChildElements(current, u"parameterdatabase");
      if (!below.empty())
        database = below.front();
    }
  }
  // The second spelling is tried only when the first finds nothing, so in a document that mixes
  // both, only the "Parameter" elements are written.
  auto elements = ChildElements(database, u"Parameter");
  if (elements.empty())
    elements = ChildElements(database, u"parameter");

  CComPtr<_INotifyParent> notify = ReaderNotify();
  Fire_OnProcessStarted(ptSettingParameters, notify);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptSettingParameters, E_FAIL, notify);
    return E_FAIL;
  }
  reader->put_EnableRFID(VARIANT_FALSE);

  bool failure = false;
  bool resetNeeded = false;
  LONG handled = 0;
  const LONG total = static_cast<LONG>(elements.size());
  for (const CComPtr<IXMLDOMNode>& element : elements) {
    ++handled;
    LONG number = nvpUnknown;
    // An element without a readable number becomes nvpUnknown, which NeverWrittenInSets passes
    // over without counting a failure.
    if (GetElementLong(u"Number", &number, element) != S_OK)
      number = nvpUnknown;
    if (!NeverWrittenInSets(number)) {
      CComPtr<IParameter> parameter;
      if (FindParameter(static_cast<ENVP>(number), &parameter) != S_OK || !parameter) {
        failure = true;
      } else {
        ENVPType type = ntUnknown;
        parameter->get_Type(&type);
        CComVariant value;
        bool read = false;
        // The type comes from the database's parameter, not from the document, and decides how the
        // text is read: "10" becomes the number 10 for these two types and stays a string for the
        // others.
        if (type == ntUnsignedNumber || type == ntBitflags) {
          LONG number32 = 0;
          if (GetElementLong(u"Value", &number32, element) == S_OK) {
            value = static_cast<int>(number32);
            read = true;
          }
        } else {
          CComBSTR text;
          if (GetElementText(u"Value", &text, element) == S_OK) {
            value = text.m_str ? text.m_str : u"";
            read = true;
          }
        }
        HRESULT hr = read ? parameter->put_Value(value) : E_FAIL;
        if (SUCCEEDED(hr))
          hr = parameter->Save(VARIANT_FALSE, nullptr);
        // Stricter than put_Parameters: any result other than S_OK, even another success code,
        // counts as a failure and does not ask for a reset.
        if (hr == S_OK) {
          VARIANT_BOOL reset = VARIANT_FALSE;
          if (SUCCEEDED(parameter->get_IsResetRequired(&reset)) && reset == VARIANT_TRUE)
            resetNeeded = true;
        } else {
          failure = true;
        }
      }
    }
    FireProgressInfo(ptSettingParameters, handled, total, notify);
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  // One reset after all values are written serves every parameter that needs it; resetting inside
  // the loop would interrupt the remaining writes. It comes before the finish event.
  if (resetNeeded)
    reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, nullptr);
  const HRESULT result = failure ? S_FALSE : S_OK;
  Fire_OnProcessFinished(ptSettingParameters, result, notify);
  return result;
}
