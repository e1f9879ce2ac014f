/*
 * Implements the scripting object of the program: one instance per process, handed out by a class
 * factory registered at run time. Most of its properties keep nothing themselves; they fetch the
 * current AppContext at each call and fail when the part they need is absent. LoadString takes a
 * resource text through FormatScriptText, which fills in the script's arguments from last to first
 * with FormatTail, then escapes markup and limits the length. RegisterClassObjects must run before
 * the classes can be created, and RevokeClassObjects undoes it and drops the shared instance.
 */
#include "Application.h"

#include "AccountInfo.h"
#include "AppContext.h"
#include "NetworkProperty.h"

#include "EscapeMarkup.h"
#include "ResourceText.h"
#include "ShellHelpers.h"

#include "platform/base/Format.h"
#include "platform/registry/Registry.h"
#include "platform/com/StaticClassFactory.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <vector>

namespace quarn::shell {

namespace {

// Limit in characters, applied to the source text and again to the finished text, since arguments
// and escaping make it longer.
constexpr size_t kMaxScriptText = 2047;

// The caller owns the returned string. Empty text gives an allocated empty string, not null.
HRESULT ReturnText(std::u16string_view text, BSTR* result)
{
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *result ? S_OK : E_OUTOFMEMORY;
}

// The class object of Application: hands out the one object of the process.
class CSingletonFactory final : public CStaticClassFactory {
public:
  // Creates the object at the first request and keeps a reference, so later requests get further
  // interfaces of the same instance. A failed creation is returned and leaves the next request to
  // try again.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    if (!m_object) {
      HRESULT hr = CApplication::_CreatorClass::CreateInstance(nullptr, IID_IUnknown,
                                                               reinterpret_cast<void**>(&m_object));
      if (FAILED(hr))
        return hr;
    }
    return m_object->QueryInterface(riid, ppv);
  }
  void Reset() { m_object.Release(); }

private:
  CComPtr<IUnknown> m_object;
};

CSingletonFactory g_applicationFactory;
// Registration cookies; 0 means not registered, which is what RevokeClassObjects tests.
DWORD g_applicationCookie = 0;
DWORD g_accountInfoCookie = 0;

// The parts of the tail's one conversion: "%[flags][width][.precision]conversion".
struct Conversion {
  std::string spec;   // the conversion as written, for snprintf
  char16_t kind = 0;  // the conversion character
  size_t length = 0;  // characters of the tail it takes
};

bool ParseConversion(std::u16string_view tail, Conversion& conversion)
{
  size_t i = 1;  // behind the '%'
  std::string spec = "%";
  while (i < tail.size() && std::u16string_view(u"-+ #0").find(tail[i]) != std::u16string_view::npos)
    spec += static_cast<char>(tail[i++]);
  // Pass 0 reads the width and pass 1 the precision, which is present only behind a '.'; each may
  // have up to three digits.
  for (int part = 0; part < 2; ++part) {
    if (part == 1) {
      if (i >= tail.size() || tail[i] != u'.')
        break;
      spec += '.';
      ++i;
    }
    size_t digits = 0;
    while (i < tail.size() && tail[i] >= u'0' && tail[i] <= u'9' && digits < 3) {
      spec += static_cast<char>(tail[i++]);
      ++digits;
    }
    if (i < tail.size() && tail[i] >= u'0' && tail[i] <= u'9')
      return false;  // widths above 999 are refused
  }
  if (i >= tail.size())
    return false;
  conversion.kind = tail[i];
  conversion.spec = spec + static_cast<char>(tail[i]);
  conversion.length = i + 1;
  return true;
}

bool IsFloating(char16_t kind)
{
  return kind == u'f' || kind == u'e' || kind == u'E' || kind == u'g' || kind == u'G';
}

// One argument put into the tail (a text from a '%' to the end).
HRESULT FormatTail(std::u16string_view tail, const VARIANT& arg, std::u16string& out)
{
  VARIANT value;
  VariantInit(&value);
  // Follows a by-reference argument and makes a private copy; held then owns that copy and frees
  // it on every return below.
  HRESULT hr = VariantCopyInd(&value, &arg);
  if (FAILED(hr))
    return hr;
  CComVariant held;
  held.Attach(&value);
  switch (held.vt) {
  // A boolean shares the storage of a 16-bit integer, so true goes in as -1.
  case VT_I2:
  case VT_BOOL:
    return FormatW(out, tail, static_cast<LONG>(held.iVal));
  case VT_I4:
    return FormatW(out, tail, static_cast<LONG>(held.lVal));
  case VT_UI1:
    return FormatW(out, tail, static_cast<LONG>(held.bVal));
  case VT_R4:
  case VT_R8: {
    const double number = held.vt == VT_R4 ? held.fltVal : held.dblVal;
    Conversion conversion;
    // The script's conversion reaches snprintf only after this test, because an integer or string
    // conversion with a double argument would be undefined behaviour.
    if (!ParseConversion(tail, conversion) || !IsFloating(conversion.kind) || !std::isfinite(number))
      return E_INVALIDARG;
    // Output that does not fit is refused, not cut: 1.0 with "%.999f" takes 1001 characters and
    // passes, while 1e308 with it needs 1309 and fails.
    char buffer[1100];
    const int n = std::snprintf(buffer, sizeof buffer, conversion.spec.c_str(), number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
      return E_INVALIDARG;
    out.assign(buffer, buffer + n);
    out.append(tail.substr(conversion.length));
    return S_OK;
  }
  // The date replaces the whole conversion, whatever its character, width or precision. A date
  // that cannot be formatted leaves empty text in its place.
  case VT_DATE: {
    Conversion conversion;
    if (!ParseConversion(tail, conversion))
      return E_INVALIDARG;
    CComBSTR date;
    CApplication::FormatDateText(held.date, &date);
    out.assign(date.m_str ? date.m_str : u"");
    out.append(tail.substr(conversion.length));
    return S_OK;
  }
  default: {
    CComVariant text;
    hr = VariantChangeType(&text, &held, 0, VT_BSTR);
    if (FAILED(hr))
      return hr;
    return FormatW(out, tail, std::u16string(text.bstrVal ? text.bstrVal : u""));
  }
  }
}

}  // namespace

// Pairs the last argument with the last '%' and works towards the front. "%d of %d" with 3 and 7
// becomes "%d of 7", then "3 of 7". With too few arguments the leftmost conversions stay as
// written; with too many the first arguments go unused. On failure out is left untouched.
HRESULT FormatScriptText(std::u16string_view source, const VARIANT* args, ULONG count, std::u16string& out)
{
  std::u16string text(source.substr(0, kMaxScriptText));
  ULONG left = count;
  size_t searchEnd = text.size();
  while (left >= 1) {
    const size_t percent = searchEnd == 0 ? std::u16string::npos : text.rfind(u'%', searchEnd - 1);
    if (percent == std::u16string::npos)
      break;
    --left;
    std::u16string formatted;
    HRESULT hr = FormatTail(std::u16string_view(text).substr(percent), args[left], formatted);
    if (FAILED(hr))
      return hr;
    text.resize(percent);
    text += formatted;
    searchEnd = percent;  // the next argument goes into the text before this one
  }
  // Escaping comes after filling in, so markup characters in the arguments are escaped along with
  // those of the source.
  text = EscapeMarkup(text);
  if (text.size() > kMaxScriptText) {
    // Never cut inside an entity reference.
    size_t cut = kMaxScriptText;
    // Looks for the last entity starting before the limit. One running from 2045 to 2049 has its
    // ';' past the cut at 2047, so the text ends at 2045; one whose ';' is at 2046 stays whole.
    const size_t amp = text.rfind(u'&', cut - 1);
    if (amp != std::u16string::npos && text.find(u';', amp) >= cut)
      cut = amp;
    text.resize(cut);
  }
  out = std::move(text);
  return S_OK;
}

// Makes both classes creatable inside this process. Either both end up registered or, if the
// second fails, the first is revoked again.
HRESULT CApplication::RegisterClassObjects()
{
  HRESULT hr = CoRegisterClassObject(quarnlib::CLSID_Application, &g_applicationFactory, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &g_applicationCookie);
  if (FAILED(hr))
    return hr;
  CComPtr<IClassFactory> factory;
  // Unlike the application object, this class gets the ordinary factory, which makes a new object
  // per request.
  hr = CAccountInfo::_ClassFactoryCreatorClass::CreateInstance(
      reinterpret_cast<void*>(&CAccountInfo::_CreatorClass::CreateInstance), IID_IClassFactory,
      reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(quarnlib::CLSID_AccountInfo, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                               &g_accountInfoCookie);
  if (FAILED(hr))
    RevokeClassObjects();
  return hr;
}

// May be called repeatedly, since each cookie is zeroed as it is used. The shared object is
// released last, when no new request can reach the factory through its registration.
void CApplication::RevokeClassObjects()
{
  if (g_applicationCookie)
    CoRevokeClassObject(std::exchange(g_applicationCookie, 0));
  if (g_accountInfoCookie)
    CoRevokeClassObject(std::exchange(g_accountInfoCookie, 0));
  g_applicationFactory.Reset();
}

// The object is created on first use and kept for later calls. If creation fails the caller gets
// S_OK with a null pointer, so the pointer has to be tested.
HRESULT CApplication::get_AccountInfo(quarnlib::IAccountInfo** ppintfAccountInfo)
{
  if (!ppintfAccountInfo)
    return E_POINTER;
  if (!m_accountInfo)
    CoCreateInstance(quarnlib::CLSID_AccountInfo, nullptr, CLSCTX_ALL, quarnlib::IID_IAccountInfo,
                     reinterpret_cast<void**>(&m_accountInfo));
  *ppintfAccountInfo = m_accountInfo;
  if (*ppintfAccountInfo)
    (*ppintfAccountInfo)->AddRef();
  return S_OK;
}

HRESULT CApplication::FormatDateText(DATE date, BSTR* text)
{
  if (!text)
    return E_POINTER;
  *text = nullptr;
  // Must precede the conversion to an integer, which is undefined for infinity, NaN or values out
  // of range.
  if (!std::isfinite(date) || std::fabs(date) > 2958466.0)
    return DISP_E_OVERFLOW;
  // Day 0 is 30 December 1899 and the time of day is dropped: 2.75 becomes day 2, 1 January 1900.
  const QDate day = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(date)));
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  // Shows the century even where the locale's short format does not: "dd.MM.yy" becomes
  // "dd.MM.yyyy". The test keeps a four-digit year from being doubled.
  if (!format.contains(QLatin1String("yyyy")))
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return ReturnText(QLocale().toString(day, format).toStdU16String(), text);
}

HRESULT CApplication::FormatDate(DATE Date, BSTR* pbstrDate)
{
  return FormatDateText(Date, pbstrDate);
}

HRESULT CApplication::get_FileName(BSTR* pbstrFileName)
{
  if (!pbstrFileName)
    return E_POINTER;
  return ReturnText(QCoreApplication::applicationFilePath().left(259).toStdU16String(), pbstrFileName);
}

HRESULT CApplication::get_ProductName(BSTR* pbstrProductName)
{
  return GetOEMInfo(quarnlib::oiProductName, pbstrProductName);
}

HRESULT CApplication::get_CompanyName(BSTR* pbstrCompanyName)
{
  return GetOEMInfo(quarnlib::oiCompanyName, pbstrCompanyName);
}

HRESULT CApplication::get_SearchResults(IDispatch** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  AppContext* context = AppContext::Current();
  if (!context || !context->api)
    return E_UNEXPECTED;
  CComPtr<::ICollection> results;
  HRESULT hr = context->api->get_SearchResults(&results);
  if (FAILED(hr))
    return hr;
  // Having no results object is a success with a null pointer, not an error.
  return results ? results->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppintfResults)) : hr;
}

HRESULT CApplication::get_Reader(IDispatch** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  AppContext* context = AppContext::Current();
  IUnknown* reader = context ? CurrentReaderObject(*context) : nullptr;
  if (!reader)
    return E_UNEXPECTED;
  // The pointer is stored as IDispatch, which relies on IProximityReader deriving from it;
  // get_Network does the same with IReaderNetwork.
  return reader->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(ppintfReader));
}

HRESULT CApplication::get_Network(IDispatch** ppintfNetwork)
{
  if (!ppintfNetwork)
    return E_POINTER;
  *ppintfNetwork = nullptr;
  AppContext* context = AppContext::Current();
  IUnknown* network = context ? CurrentNetworkObject(*context) : nullptr;
  if (!network)
    return E_UNEXPECTED;
  return network->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(ppintfNetwork));
}

HRESULT CApplication::GetNetworkProperty(BSTR bstrName, VARIANT* pvtValue)
{
  if (!pvtValue)
    return E_POINTER;
  VariantInit(pvtValue);
  AppContext* context = AppContext::Current();
  if (!context || !context->currentNetwork)
    return E_UNEXPECTED;
  return NetworkProperty(*context->currentNetwork, bstrName ? bstrName : u"", pvtValue);
}

HRESULT CApplication::GetOEMInfo(quarnlib::EOEMInfo eInfo, BSTR* pbstrValue)
{
  if (!pbstrValue)
    return E_POINTER;
  *pbstrValue = nullptr;
  AppContext* context = AppContext::Current();
  if (!context || !context->oem)
    return E_UNEXPECTED;
  switch (eInfo) {
  case quarnlib::oiCompanyName:
    return ReturnText(context->oem->CompanyName, pbstrValue);
  case quarnlib::oiProductName:
    return ReturnText(context->oem->ProductName, pbstrValue);
  case quarnlib::oiWebAddress:
    return ReturnText(context->oem->WebAddress, pbstrValue);
  // An unknown selector succeeds and leaves the string null.
  default:
    return S_OK;
  }
}

HRESULT CApplication::GetApplicationInfo(quarnlib::EApplicationInfo eInfo, VARIANT* pvtValue)
{
  if (!pvtValue)
    return E_POINTER;
  VariantInit(pvtValue);
  if (eInfo != quarnlib::aiUsingTimeSchemes)
    return E_INVALIDARG;
  // The flag travels as a 16-bit integer of -1 or 0, not as VT_BOOL.
  pvtValue->vt = VT_I2;
  pvtValue->iVal = UseTimeSchemes() ? -1 : 0;
  return S_OK;
}

// Only the low 16 bits of the id select the text, and an id without a text gives an empty string.
// The parameter may be omitted, a single value or an array of values.
HRESULT CApplication::LoadString(LONG lResourceID, VARIANT pvtParams, BSTR* pbstrText)
{
  if (!pbstrText)
    return E_POINTER;
  *pbstrText = nullptr;
  const auto source = FindResourceText(static_cast<UINT>(lResourceID & 0xFFFF));
  const std::u16string_view text = source ? *source : std::u16string_view();
  std::vector<VARIANT> args;
  const VARIANT* value = &pvtParams;
  // A script variable may arrive as a reference to another variant; one such level is removed
  // before the type is examined.
  if (value->vt == (VT_VARIANT | VT_BYREF) && value->pvarVal)
    value = value->pvarVal;
  // An optional argument left out by the caller arrives as this error code. It then counts as no
  // argument, and conversions in the text stay as written.
  const bool omitted = value->vt == VT_EMPTY || (value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND);
  std::u16string out;
  HRESULT hr = S_OK;
  if (value->vt & VT_ARRAY) {
    // An array of values (what scripts pass): its elements are put in from the last one.
    SAFEARRAY* array = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
    VARTYPE type = VT_EMPTY;
    // The elements are read below as VARIANTs in place, so an array of any other element type has
    // to be refused here.
    if ((value->vt & VT_TYPEMASK) != VT_VARIANT || !array || FAILED(SafeArrayGetVartype(array, &type)) ||
        type != VT_VARIANT)
      return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
      return E_INVALIDARG;
    void* data = nullptr;
    if (FAILED(hr = SafeArrayAccessData(array, &data)))
      return hr;
    // Bounds are inclusive: 0 to 2 gives 3 elements, and 0 to -1, an empty array, gives none.
    const ULONG count = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
    hr = FormatScriptText(text, static_cast<const VARIANT*>(data), count, out);
    // Runs before hr is tested, so the array is unlocked even when formatting fails.
    SafeArrayUnaccessData(array);
  } else {
    hr = FormatScriptText(text, value, omitted ? 0 : 1, out);
  }
  if (FAILED(hr))
    return hr;
  return ReturnText(out, pbstrText);
}

HRESULT CApplication::SendUICommand(LONG lParam, LONG wParam, LONG* plResult)
{
  if (!plResult)
    return E_POINTER;
  *plResult = 0;
  AppContext* context = AppContext::Current();
  // Without a main window or dispatcher the command is not carried out: the result stays 0 and
  // S_FALSE tells the caller so.
  if (!context || !context->mainFrame || !context->commandDispatcher)
    return S_FALSE;
  // The first argument is the command id, the second its parameter.
  *plResult = context->commandDispatcher(lParam, wParam);
  return S_OK;
}

// Hands out the context's api object, not this one.
HRESULT CApplication::get_Application(IDispatch** ppintfApplication)
{
  if (!ppintfApplication)
    return E_POINTER;
  *ppintfApplication = nullptr;
  AppContext* context = AppContext::Current();
  if (!context || !context->api)
    return E_FAIL;
  return context->api->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppintfApplication));
}

}  // namespace quarn::shell
