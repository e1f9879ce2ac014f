// What every object's XML exchange shares: documents, the element name of a class, the
// export of a document to a file as XML, CSV or HTML, and the reading of child values
// (exchange/ElementRead.h).
#pragma once

#include "QuarnAPI.h"
#include "exchange/ElementRead.h"
#include "exchange/ExportDocument.h"

#include "platform/base/Types.h"
#include "platform/resources/ResourceModule.h"
#include "platform/xml/XmlDom.h"

#include <string>
#include <vector>

// Internal, in-process only: a user database that an upload with "clear user database" asks
// to empty itself, which it does only once the users of the import have passed their checks
// and at least one of them can be stored.
struct _IUserImportClearing : IUnknown {
  virtual void ClearBeforeImport(bool clear) = 0;
};
QUARN_COM_INTERFACE_ID(_IUserImportClearing, "04bb2afb-f8bd-496a-bb83-8a932c74641b")

namespace quarn::api {

// The failure of a document that has the wrong shape: no main element, no readable version,
// another version.
inline constexpr HRESULT XML_E_INVALID_FILE = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// A new document; a failure is reported with the class and interface given.
HRESULT CreateXMLDocument(REFIID riid, REFCLSID rclsid, IXMLDOMDocument** document);

// The element name of a class: the second part of its registered ProgID
// ("QuarnAPI.User.1" gives "User"); false when there is none.
bool GetObjectElementName(REFCLSID rclsid, std::u16string* name);

// The main element of an interchange document held in element (the document element):
// "Quarn" with "FileVersion" "1.0", or the older "qr9". Reports a wrong shape.
HRESULT CheckMainElement(REFIID riid, REFCLSID rclsid, IXMLDOMNode* element);

// Text form of an untyped value: one fixed form, independent of the user's locale.
HRESULT UntypedText(const VARIANT& value, BSTR* text);

// The object items of a collection, walked with its cursor (the caller keeps others off it).
std::vector<CComPtr<IDispatch>> CollectionItems(ICollection* collection);

}  // namespace quarn::api
