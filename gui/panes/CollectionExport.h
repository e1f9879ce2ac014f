// The export of a pane's collection of events or users: one interchange document built
// from the items' own XML elements, saved as XML or turned into CSV or HTML by the
// language module's stylesheets; its clipboard form; and the save-as rule of the panes.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/resources/ResourceModule.h"
#include "platform/xml/XmlDom.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quarn::shell {
class AppContext;
class IFileDialogService;
}  // namespace quarn::shell

// Text shown when a save fails ("~msg_dyn_errorsavingfile~").

// Builds the export document of the collection (root "Quarn" with "FileVersion" 1.0, one
// "EventDatabase" or "UserDatabase" named by the first item with the collection's
// "Count", one element per item in collection order, in the simple form when fileType
// has ftSimpleData) and saves it by SaveExportDocument. E_INVALIDARG without a collection
// or a file name.
HRESULT ExportCollectionToFile(HMODULE module, ICollection* collection, LPCOLESTR fileName, DWORD fileType,
                               DWORD columns);

// Saves the document as XML (ftXML), or as CSV (ftCSV, stylesheet 998) or HTML (ftHTML,
// stylesheet 999) of the module with the column headings chosen by the column bits
// (EExportColumns). A stylesheet that is missing, broken or fails, and a file that
// cannot be written, are failures; the file is replaced only by complete content.
HRESULT SaveExportDocument(HMODULE module, IXMLDOMDocument* document, LPCOLESTR fileName, DWORD fileType,
                           DWORD columns);

// The clipboard form: root "Quarn" with "FileVersion" 1.0 and the database element
// (databaseName: "EventDatabase" or "UserDatabase") without "Count", holding the items'
// XML elements in the order given; no declaration. Empty when the document cannot be made.
std::u16string ClipboardExportText(const char16_t* databaseName, const std::vector<IDispatch*>& items);

// Puts text on the clipboard; true when the clipboard took it.
bool SetClipboardText(const std::u16string& text);

struct ExportTarget {
  QString path;
  DWORD fileType = 0;
};

// The panes' save-as dialog: save mode, default extension "xml", overwrite prompt, the
// filter list of text filterTextId. A name without an extension takes the chosen filter's
// (SavedFileName); the type follows the name's extension (ExportFileTypeOfName). nullopt
// when cancelled or the name still has no extension.
std::optional<ExportTarget> AskExportTarget(QWidget* owner, quarn::shell::IFileDialogService& dialogs,
                                            UINT filterTextId);

// Writes the export of the collection into the target's file, with the target's type plus
// extraTypeBits and the column bits (ExportCollectionToFile); any thread.
HRESULT ExportToTarget(ICollection* collection, const ExportTarget& target, DWORD extraTypeBits, DWORD columns);

// Tells a save that failed: text 4005, or 13184 for a file that may not be written
// (E_ACCESSDENIED: read-only, left as it was).
void TellSaveFailure(QWidget* owner, quarn::shell::AppContext& context, HRESULT hr);

// Save as of a pane: takes the collection from makeCollection (the list shown when the
// command was chosen), asks for the file (filter text filterTextId), and exports the
// collection with the type of the name plus
// extraTypeBits and the column bits. A failed export shows text 4005. S_FALSE when the
// user cancelled or no file dialog is available.
HRESULT SaveCollectionAs(QWidget* owner, quarn::shell::AppContext& context, UINT filterTextId,
                         const std::function<CComPtr<ICollection>()>& makeCollection, DWORD extraTypeBits,
                         DWORD columns);
