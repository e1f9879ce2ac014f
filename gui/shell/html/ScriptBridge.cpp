/*
 * Runs the script blocks of an HTML page in a JavaScript engine and puts what each writes in the
 * block's place, while letting scripts use COM automation objects. Run evaluates the blocks in
 * page order in one engine, so globals set by one block are there for the next. An automation
 * object appears to scripts as a proxy that knows only its index in m_objects; reading or calling
 * a member comes back through memberKind, get and call, which reach the object by IDispatch.
 * ToScript and FromScript convert the values on the way, and objects returned to a script are
 * wrapped in turn.
 */
#include "ScriptBridge.h"

#include "EscapeMarkup.h"

#include "gui/shell/base/BstrText.h"

#include "platform/com/TypeInfoTables.h"
#include "platform/com/VariantTime.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace quarn::shell {

namespace {

// The proxy code in kPrologue tests these values as the bare numbers 0, 1 and 2, so the two must
// change together.
enum MemberKind { mkNone = 0, mkMethod = 1, mkProperty = 2 };

// The JavaScript side: window, document and the proxies that stand for automation objects.
const char kPrologue[] = R"js(
(function (bridge, global) {
  function wrap(handle) {
    return new Proxy({}, {
      get: function (target, name) {
        if (name === '__dispatch') return handle;
        if (typeof name !== 'string') return undefined;
        var kind = bridge.memberKind(handle, name);
        if (kind === 1)
          return function () { return bridge.call(handle, name, Array.prototype.slice.call(arguments)); };
        if (kind === 2) return bridge.get(handle, name);
        return undefined;
      },
      has: function (target, name) { return typeof name === 'string' && bridge.memberKind(handle, name) !== 0; }
    });
  }
  global.window = global;
  global.document = {
    write: function () { for (var i = 0; i < arguments.length; ++i) bridge.write(String(arguments[i])); },
    writeln: function () { this.write.apply(this, arguments); bridge.write('\n'); }
  };
  global.escapeHtml = function (value) { return bridge.escape(value); };
  global.items = function (collection) { return bridge.items(collection); };
  return wrap;
})
)js";

// The member kinds of an object's interface, from its type information.
int KindOf(IDispatch* object, DISPID dispid)
{
  CComPtr<ITypeInfo> info;
  if (FAILED(object->GetTypeInfo(0, 0, &info)) || !info)
    return mkNone;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr)
    return mkNone;
  // The GUID is copied out first, because the attribute block may not be read once it is released.
  const GUID iid = attr->guid;
  info->ReleaseTypeAttr(attr);
  const quarn::com::InterfaceInfo* itf = quarn::com::FindInterfaceInfo(iid);
  if (!itf)
    return mkNone;
  int kind = mkNone;
  for (WORD i = 0; i < itf->memberCount; ++i) {
    const quarn::com::MemberInfo& m = itf->members[i];
    // One dispid can have several entries, such as a property's get and put, so the scan goes on
    // past a mismatch. A restricted member is passed over and looks absent to scripts.
    if (m.dispid != dispid || (m.flags & quarn::com::kMemberRestricted))
      continue;
    if (m.invokeKind & quarn::com::kInvokeFunc)
      return mkMethod;
    // A JavaScript property read carries no arguments, so a getter that needs some is offered as a
    // function: one with callerParamCount 1 becomes a method, one with 0 a plain property. The
    // loop does not stop here, as a later function entry for the same dispid takes precedence. A
    // member with only a setter stays mkNone and reads as undefined.
    if (m.invokeKind & quarn::com::kInvokePropertyGet)
      kind = m.callerParamCount == 0 ? mkProperty : mkMethod;
  }
  return kind;
}

QString HresultText(HRESULT hr)
{
  return QStringLiteral("0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

}  // namespace

CScriptBridge::CScriptBridge(IDispatch* external, ScriptLoader loader) : m_loader(std::move(loader))
{
  // Must come before newQObject: the engine's garbage collector may otherwise take a parentless
  // QObject as its own and delete the bridge.
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
  QJSValue self = m_engine.newQObject(this);
  // The prologue evaluates to a function; calling it sets up the globals and returns wrap. Wrap
  // needs m_wrap, so external can be set only after this.
  m_wrap = m_engine.evaluate(QString::fromUtf8(kPrologue)).call({self, m_engine.globalObject()});
  m_engine.globalObject().setProperty(QStringLiteral("external"), external ? Wrap(external) : QJSValue());
}

CScriptBridge::~CScriptBridge() = default;

QString CScriptBridge::Run(const QString& html)
{
  // The body match is lazy and ends at the first closing tag, so two blocks are not taken as one;
  // the dot also matches newlines, for scripts of several lines.
  static const QRegularExpression script(
      QStringLiteral("<script\\b([^>]*)>(.*?)</script\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression source(QStringLiteral("\\bsrc\\s*=\\s*[\"']([^\"']*)[\"']"),
                                         QRegularExpression::CaseInsensitiveOption);
  QString page;
  // End of the last block handled; the markup from here to the next match is copied unchanged.
  // With "a<script>document.write('b')</script>c" the page grows as "a", "b", "c".
  qsizetype done = 0;
  auto it = script.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    page += html.mid(done, match.capturedStart() - done);
    done = match.capturedEnd();
    QString code = match.captured(2);
    const QRegularExpressionMatch src = source.match(match.captured(1));
    if (src.hasMatch()) {
      // A src attribute replaces the inline body. When nothing is loaded, the block vanishes from
      // the page, an error is kept and the later blocks still run.
      code = m_loader ? m_loader(src.captured(1)) : QString();
      if (code.isEmpty()) {
        m_errors << QStringLiteral("script not loaded: %1").arg(src.captured(1));
        continue;
      }
    }
    m_output.clear();
    const QJSValue result = m_engine.evaluate(code);
    // An error does not discard the output: what the script wrote before it failed still goes into
    // the page.
    if (result.isError())
      m_errors << result.toString();
    page += m_output;
    m_output.clear();
  }
  page += html.mid(done);
  return page;
}

QJSValue CScriptBridge::Wrap(IDispatch* object)
{
  // The index of the new entry is the handle the proxy carries, so entries must keep their places
  // while scripts hold proxies. Wrapping one object twice gives two handles, and the two proxies
  // do not compare equal in a script.
  m_objects.emplace_back(object);
  return m_wrap.call({static_cast<int>(m_objects.size() - 1)});
}

IDispatch* CScriptBridge::Unwrap(const QJSValue& value) const
{
  if (!value.isObject())
    return nullptr;
  // The proxy answers this name with its handle before it asks the bridge about members. An
  // ordinary object gives undefined here and so is no automation object. The pointer returned is
  // borrowed: a caller that keeps it must AddRef.
  const QJSValue handle = value.property(QStringLiteral("__dispatch"));
  if (!handle.isNumber())
    return nullptr;
  const int index = handle.toInt();
  return index >= 0 && static_cast<size_t>(index) < m_objects.size() ? m_objects[index].p : nullptr;
}

int CScriptBridge::memberKind(int handle, const QString& name)
{
  if (handle < 0 || static_cast<size_t>(handle) >= m_objects.size() || name.isEmpty())
    return mkNone;
  IDispatch* object = m_objects[handle];
  std::u16string text = name.toStdU16String();
  LPOLESTR names[] = {text.data()};
  DISPID dispid = DISPID_UNKNOWN;
  // An unknown name is not an error here: the proxy then gives undefined, and the in operator
  // false, as for a missing JavaScript property.
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid)))
    return mkNone;
  return KindOf(object, dispid);
}

HRESULT CScriptBridge::Invoke(int handle, const QString& name, WORD flags, std::vector<CComVariant>& args,
                              VARIANT* result)
{
  if (handle < 0 || static_cast<size_t>(handle) >= m_objects.size())
    return E_INVALIDARG;
  IDispatch* object = m_objects[handle];
  std::u16string text = name.toStdU16String();
  LPOLESTR names[] = {text.data()};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
  if (FAILED(hr))
    return hr;
  // DISPPARAMS wants the arguments last first: for f(1, 2), element 0 is 2. These are shallow
  // copies that are not cleared here; args still owns the strings and objects and must outlive the
  // call.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // This overwrites without freeing, so callers must pass an empty result, as get, call and items'
  // own fresh variants are.
  VariantInit(result);
  return object->Invoke(dispid, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

QJSValue CScriptBridge::Fail(HRESULT hr, const QString& what)
{
  // The exception reaches the script once the C++ method returns, so callers return this value at
  // once; the script sees the error and not the value.
  m_engine.throwError(QJSValue::GenericError, HresultText(hr) + QLatin1Char(' ') + what);
  return QJSValue();
}

QJSValue CScriptBridge::get(int handle, const QString& name)
{
  std::vector<CComVariant> none;
  CComVariant result;
  const HRESULT hr = Invoke(handle, name, DISPATCH_PROPERTYGET, none, &result);
  if (FAILED(hr))
    return Fail(hr, name);
  return ToScript(result);
}

QJSValue CScriptBridge::call(int handle, const QString& name, const QJSValue& args)
{
  // With f(1, undefined, undefined) one argument is passed on; with f(undefined, 2) both are, the
  // first marked as left out, since only the tail can be dropped without shifting the others.
  std::vector<CComVariant> values;
  const int count = args.property(QStringLiteral("length")).toInt();
  for (int i = 0; i < count; ++i) {
    CComVariant value;
    const HRESULT hr = FromScript(args.property(static_cast<quint32>(i)), &value);
    if (FAILED(hr))
      return Fail(hr, name);
    values.push_back(std::move(value));
  }
  // Trailing undefined arguments are left out, so optional parameters take their defaults.
  while (!values.empty() && values.back().vt == VT_ERROR && values.back().scode == DISP_E_PARAMNOTFOUND)
    values.pop_back();
  CComVariant result;
  // Both flags are given because memberKind also reports getters with parameters as methods, and
  // the object must accept either form.
  const HRESULT hr = Invoke(handle, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, values, &result);
  if (FAILED(hr))
    return Fail(hr, name);
  return ToScript(result);
}

QJSValue CScriptBridge::items(const QJSValue& collection)
{
  IDispatch* object = Unwrap(collection);
  if (!object)
    return Fail(E_INVALIDARG, QStringLiteral("items"));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant enumerator;
  // DISPID_NEWENUM is the standard member that hands out a collection's enumerator. Copying its
  // items into an array lets a script loop over them by index.
  HRESULT hr = object->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &enumerator,
                              nullptr, nullptr);
  CComPtr<IEnumVARIANT> items;
  if (SUCCEEDED(hr))
    hr = (enumerator.vt == VT_UNKNOWN || enumerator.vt == VT_DISPATCH) && enumerator.punkVal
             ? enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items))
             : E_NOINTERFACE;
  if (FAILED(hr))
    return Fail(hr, QStringLiteral("items"));
  QJSValue list = m_engine.newArray();
  quint32 n = 0;
  for (;;) {
    // A fresh variant for each pass, since Next writes over its target without clearing it.
    // Anything but S_OK with one item ends the list.
    CComVariant item;
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) != S_OK || fetched != 1)
      break;
    list.setProperty(n++, ToScript(item));
  }
  return list;
}

QString CScriptBridge::escape(const QJSValue& value)
{
  // Missing values become empty text; toString would put the words "undefined" or "null" into the
  // page.
  if (value.isUndefined() || value.isNull())
    return QString();
  return QString::fromStdU16String(EscapeMarkup(value.toString().toStdU16String()));
}

void CScriptBridge::write(const QString& text)
{
  m_output += text;
}

QJSValue CScriptBridge::ToScript(const VARIANT& source)
{
  CComVariant value;
  // Follows a by-reference variant to its value, so the switch need not deal with VT_BYREF, and
  // leaves source untouched.
  if (FAILED(VariantCopyInd(&value, &source)))
    return QJSValue();
  switch (value.vt) {
  case VT_EMPTY:
    return QJSValue(QJSValue::UndefinedValue);
  case VT_NULL:
    return QJSValue(QJSValue::NullValue);
  case VT_BOOL:
    return QJSValue(value.boolVal != VARIANT_FALSE);
  case VT_BSTR:
    return QJSValue(FromBstr(value.bstrVal));
  case VT_DATE: {
    quarn::com::detail::DateParts parts{};
    if (!quarn::com::detail::PartsFromDate(value.date, &parts))
      return QJSValue(QJSValue::UndefinedValue);
    // The parts are taken as local time, matching the toLocalTime in FromScript, so a date passed
    // back keeps its clock time.
    return m_engine.toScriptValue(
        QDateTime(QDate(parts.year, parts.month, parts.day), QTime(parts.hour, parts.minute, parts.second)));
  }
  case VT_DISPATCH:
    return value.pdispVal ? Wrap(value.pdispVal) : QJSValue(QJSValue::NullValue);
  case VT_UNKNOWN: {
    CComPtr<IDispatch> object;
    // A script can use an object only through IDispatch; one without it is given as null.
    if (value.punkVal && SUCCEEDED(value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
      return Wrap(object);
    return QJSValue(QJSValue::NullValue);
  }
  default: {
    CComVariant number;
    // Covers the numeric types not listed above, as JavaScript numbers are doubles: a VT_I4 of 7
    // becomes 7. What cannot be converted becomes undefined.
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8)))
      return QJSValue(number.dblVal);
    return QJSValue(QJSValue::UndefinedValue);
  }
  }
}

HRESULT CScriptBridge::FromScript(const QJSValue& value, VARIANT* out)
{
  VariantInit(out);
  if (value.isUndefined()) {
    // The automation mark for an omitted optional argument; call strips it from the end of the
    // list.
    out->vt = VT_ERROR;
    out->scode = DISP_E_PARAMNOTFOUND;
  } else if (value.isNull()) {
    out->vt = VT_NULL;
  } else if (value.isBool()) {
    out->vt = VT_BOOL;
    out->boolVal = value.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (value.isNumber()) {
    const double number = value.toNumber();
    // Whole numbers in the 32-bit range go as VT_I4, the rest as VT_R8: 5 is VT_I4, while 5.5 and
    // 3000000000 are VT_R8.
    if (std::isfinite(number) && number == std::trunc(number) && number >= -2147483648.0 && number <= 2147483647.0) {
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(number);
    } else {
      out->vt = VT_R8;
      out->dblVal = number;
    }
  } else if (value.isString()) {
    const std::u16string text = value.toString().toStdU16String();
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal)
      return E_OUTOFMEMORY;
  } else if (value.isDate()) {
    const QDateTime when = value.toDateTime().toLocalTime();
    quarn::com::detail::DateParts parts{when.date().year(),
                                        when.date().month(),
                                        when.date().day(),
                                        when.time().hour(),
                                        when.time().minute(),
                                        when.time().second(),
                                        0};
    if (!quarn::com::detail::DateFromParts(parts, &out->date))
      return DISP_E_OVERFLOW;
    // The type is set only after the conversion succeeded, so a failed one leaves out empty.
    // Milliseconds are not carried over.
    out->vt = VT_DATE;
  } else if (value.isArray()) {
    const quint32 count = value.property(QStringLiteral("length")).toUInt();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!array)
      return E_OUTOFMEMORY;
    for (quint32 i = 0; i < count; ++i) {
      CComVariant element;
      // Elements are converted by the same rules, so arrays may nest and hold automation objects.
      HRESULT hr = FromScript(value.property(i), &element);
      LONG index = static_cast<LONG>(i);
      if (SUCCEEDED(hr))
        hr = SafeArrayPutElement(array, &index, &element);
      if (FAILED(hr)) {
        // out does not own the array until vt and parray are set below, so a failure must destroy
        // it here.
        SafeArrayDestroy(array);
        return hr;
      }
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
  } else if (IDispatch* object = Unwrap(value)) {
    out->vt = VT_DISPATCH;
    out->pdispVal = object;
    // Unwrap lends its pointer, but clearing out will release it, so out needs a reference of its
    // own.
    object->AddRef();
  } else {
    // Functions and plain script objects end here, and call turns the code into a script
    // exception.
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

}  // namespace quarn::shell
