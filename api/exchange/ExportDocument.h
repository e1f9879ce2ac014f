// The export of an interchange document to a file: the document itself as XML, or its
// transformation by a language module's CSV or HTML stylesheet. Shared by the API's own
// exports and by the management program's.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/resources/ResourceModule.h"
#include "platform/xml/XmlDom.h"

namespace quarn::api {

// Writes doc to fileName: the document itself when fileType has ftXML, else its
// transformation by the language module's CSV (998) or HTML (999) stylesheet, in the
// 8-bit code page, with the column headings of the module as the stylesheet's twelve
// parameters. mask selects the optional columns (EExportColumns). S_OK without writing
// when fileType asks for none of the three forms. A missing or broken stylesheet, a
// failed transformation or a file that cannot be written is a failure, and an existing
// file is replaced only once the new content is complete. Sets no error information.
HRESULT ExportXMLDocument(HMODULE languageModule, IXMLDOMDocument* doc, LPCOLESTR fileName, EFileType fileType,
                          DWORD mask);

}  // namespace quarn::api
