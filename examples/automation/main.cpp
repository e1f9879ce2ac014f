// quarn-automation-example: drives the management program from another process, as a
// script would. It creates Quarn.Application by its ProgID (which starts "Quarn -Embedding"
// when the program does not run), reads ProductName, has LoadString fill in a text, asks
// GetNetworkProperty, calls an API object it gets back (Network, else the API's own
// Application; a server started for it has no window, no OEM block and no reader API, and
// says so) and releases everything; a server it started then ends by itself.
//
//   quarn-automation-example
//
// Exit status: 0 when every step answered; 1 when the object could not be created or a
// step failed.
#include "platform/base/Text.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <cstdio>
#include <string>
#include <vector>

using quarn::platform::Utf16ToUtf8;

namespace {

std::string Hex(HRESULT hr)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
  return text;
}

std::string Text(const VARIANT& value)
{
  CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || !text.bstrVal)
    return "(no text)";
  return Utf16ToUtf8(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
}

// A late-bound call by name; arguments in their declared order. The result is the member's
// own (an exception's code rather than DISP_E_EXCEPTION).
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<CComVariant> args, VARIANT* result,
             std::string* error)
{
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) {
    *error = Utf16ToUtf8(name) + ": unknown name (" + Hex(hr) + ")";
    return hr;
  }
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it)
    reversed.push_back(*it);
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argErr = 0;
  hr = object->Invoke(id, IID_NULL, 0, flags, &params, result, &exception, &argErr);
  if (FAILED(hr)) {
    // An exception carries the member's own result.
    if (hr == DISP_E_EXCEPTION && exception.scode)
      hr = exception.scode;
    *error = Utf16ToUtf8(name) + " failed (" + Hex(hr) + ")";
    if (exception.bstrDescription)
      *error += ": " + Utf16ToUtf8(exception.bstrDescription);
  }
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

}  // namespace

int main()
{
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 0;
  {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Quarn.Application", &clsid);
    CComPtr<IDispatch> application;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&application));
    if (FAILED(hr) || !application) {
      // The reason, when the failure left one on this thread.
      CComPtr<IErrorInfo> error;
      CComBSTR why;
      if (GetErrorInfo(0, &error) == S_OK && error)
        error->GetDescription(&why);
      std::fprintf(stderr, "Quarn.Application could not be created (%s)%s%s\n", Hex(hr).c_str(),
                   why.Length() ? ": " : "", Utf16ToUtf8(why.view()).c_str());
      CoUninitialize();
      return 1;
    }
    std::string error;
    CComVariant value;
    hr = Call(application, u"ProductName", DISPATCH_PROPERTYGET, {}, &value, &error);
    if (SUCCEEDED(hr)) {
      std::printf("ProductName: %s\n", Text(value).c_str());
    } else if (hr == E_UNEXPECTED) {
      // A server started for this client has no OEM block: it names no product.
      std::printf("ProductName: none in a server-only run (%s)\n", error.c_str());
    } else {
      std::printf("%s\n", error.c_str());
      status = 1;
    }
    value.Clear();
    if (SUCCEEDED(Call(application, u"LoadString", DISPATCH_METHOD,
                       {CComVariant(LONG{1000}), CComVariant(u"Ann Example")}, &value, &error))) {
      std::printf("LoadString(1000): %s\n", Text(value).c_str());
    } else {
      std::printf("%s\n", error.c_str());
      status = 1;
    }
    value.Clear();
    // Without a current network the program says so: a clear error, not a value.
    if (SUCCEEDED(Call(application, u"GetNetworkProperty", DISPATCH_METHOD, {CComVariant(u"Name")}, &value, &error)))
      std::printf("GetNetworkProperty(Name): %s\n", Text(value).c_str());
    else
      std::printf("GetNetworkProperty(Name): no current network (%s)\n", error.c_str());
    value.Clear();
    // An API object handed back by the program, called in turn.
    CComVariant network;
    if (SUCCEEDED(Call(application, u"Network", DISPATCH_PROPERTYGET, {}, &network, &error)) &&
        network.vt == VT_DISPATCH && network.pdispVal) {
      if (SUCCEEDED(Call(network.pdispVal, u"PortNumber", DISPATCH_PROPERTYGET, {}, &value, &error))) {
        std::printf("Network.PortNumber: %s\n", Text(value).c_str());
      } else {
        std::printf("%s\n", error.c_str());
        status = 1;
      }
    } else {
      std::printf("Network: none current (%s)\n", error.c_str());
      CComVariant api;
      if (FAILED(Call(application, u"Application", DISPATCH_PROPERTYGET, {}, &api, &error)) || api.vt != VT_DISPATCH ||
          !api.pdispVal) {
        // A server started for this client has no window and loads no reader API.
        std::printf("Application: no reader API in a server-only run (%s)\n", error.c_str());
      } else if (SUCCEEDED(Call(api.pdispVal, u"ReaderNetworkCount", DISPATCH_PROPERTYGET, {}, &value, &error))) {
        std::printf("Application.Application.ReaderNetworkCount: %s\n", Text(value).c_str());
      } else {
        std::printf("%s\n", error.c_str());
        status = 1;
      }
    }
  }
  CoUninitialize();
  return status;
}
