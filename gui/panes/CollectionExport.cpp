// The export of a pane's collection: the document, its file forms, the clipboard form and
// the save-as rule.
#include "CollectionExport.h"

#include "PaneTextIds.h"

#include "AppContext.h"
#include "ClipboardText.h"
#include "FileDialogService.h"
#include "MessageBoxService.h"
#include "ResourceText.h"

#include "api/exchange/ExportDocument.h"

#include <QApplication>

using namespace quarn::panes::text;

namespace {

// The database element's name: users when the first item is a user, else events.
const char16_t* DatabaseNameOf(IDispatch* firstItem)
{
  // The query for IUser decides the name. A null firstItem answers no interface either, so it
  // falls to EventDatabase.
  return CComQIPtr<IUser>(firstItem) ? u"UserDatabase" : u"EventDatabase";
}

// Creates root "Quarn" (FileVersion 1.0) under the document and the database element
// under it; the count attribute only when count is given.
HRESULT AppendRootAndDatabase(IXMLDOMDocument* document, const char16_t* databaseName, const LONG* count,
                              CComPtr<IXMLDOMElement>& root, CComPtr<IXMLDOMElement>& database)
{
  // A success code that brings no element is turned into E_FAIL, so after success root can be used
  // without another check.
  HRESULT hr = document->createElement(CComBSTR(u"Quarn"), &root);
  if (FAILED(hr) || !root)
    return FAILED(hr) ? hr : E_FAIL;
  root->setAttribute(CComBSTR(u"FileVersion"), CComVariant(u"1.0"));
  hr = document->appendChild(root, nullptr);
  // A null databaseName ends here with the root alone and database still null; an empty collection
  // is exported that way.
  if (FAILED(hr) || !databaseName)
    return hr;
  hr = document->createElement(CComBSTR(databaseName), &database);
  if (FAILED(hr) || !database)
    return FAILED(hr) ? hr : E_FAIL;
  if (count)
    database->setAttribute(CComBSTR(u"Count"), CComVariant(static_cast<int>(*count)));
  return root->appendChild(database, nullptr);
}

// Appends element (an item's XML element) under parent when it is an element.
void AppendElement(IXMLDOMElement* parent, IDispatch* element)
{
  // An object that does not offer IXMLDOMElement is passed over without an error. The parent is
  // used unchecked, so it must come from an AppendRootAndDatabase call that succeeded with a name.
  CComPtr<IXMLDOMElement> node = CComQIPtr<IXMLDOMElement>(element);
  if (node)
    parent->appendChild(node, nullptr);
}

}  // namespace

// Builds the whole document in memory first and writes in one last step, so a failure while
// building leaves the file untouched. FirstItem and NextItem take no position: the collection
// keeps the place itself, and nobody else may walk the same object during the export.
HRESULT ExportCollectionToFile(HMODULE module, ICollection* collection, LPCOLESTR fileName, DWORD fileType,
                               DWORD columns)
{
  if (!collection || !fileName || !*fileName)
    return E_INVALIDARG;
  CComPtr<IXMLDOMDocument> document;
  HRESULT hr = quarn::xml::CreateDocument(&document);
  if (FAILED(hr))
    return hr;
  document->put_async(VARIANT_FALSE);  // externals are never resolved by the platform's documents
  CComPtr<IXMLDOMProcessingInstruction> instruction;
  // The declaration is optional here: if it cannot be made, the export goes on without it.
  if (SUCCEEDED(document->createProcessingInstruction(
          CComBSTR(u"xml"), CComBSTR(u"version='1.0' encoding='UTF-8' standalone='yes'"), &instruction)) &&
      instruction)
    document->appendChild(instruction, nullptr);

  LONG count = 0;
  collection->get_Count(&count);
  CComVariant item;
  HRESULT next = collection->get_FirstItem(&item);
  CComPtr<IXMLDOMElement> root;
  CComPtr<IXMLDOMElement> database;
  // The flag shares fileType with the format bits. It is read here for the items' elements, and
  // fileType still goes on whole to the save.
  const VARIANT_BOOL simple = (fileType & ftSimpleData) ? VARIANT_TRUE : VARIANT_FALSE;
  // Only S_OK brings an item; S_FALSE and errors alike count as the end. The first item is fetched
  // before the root is made because its kind names the database element.
  if (next == S_OK) {
    // punkVal serves both variant types, since the members share one union and IDispatch derives
    // from IUnknown.
    CComPtr<IDispatch> first = CComQIPtr<IDispatch>(item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN ? item.punkVal
                                                                                                    : nullptr);
    hr = AppendRootAndDatabase(document, DatabaseNameOf(first), &count, root, database);
    if (FAILED(hr))
      return hr;
    for (; next == S_OK; next = collection->get_NextItem(&item)) {
      // A borrowed pointer: item holds the reference until Clear below, so object must not be used
      // after that.
      IUnknown* object = item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN ? item.punkVal : nullptr;
      CComPtr<IXMLBase> xml = CComQIPtr<IXMLBase>(object);
      CComPtr<IDispatch> element;
      if (xml && SUCCEEDED(xml->GetXMLDomElement(VARIANT_FALSE, simple, &element)) && element)
        AppendElement(database, element);
      // The reference must be given up before get_NextItem writes into the same variant, or the
      // old one would leak.
      item.Clear();
    }
  } else {
    hr = AppendRootAndDatabase(document, nullptr, nullptr, root, database);
    if (FAILED(hr))
      return hr;
  }
  return SaveExportDocument(module, document, fileName, fileType, columns);
}

HRESULT SaveExportDocument(HMODULE module, IXMLDOMDocument* document, LPCOLESTR fileName, DWORD fileType, DWORD columns)
{
  return quarn::api::ExportXMLDocument(module, document, fileName, static_cast<EFileType>(fileType), columns);
}

// Takes each item's element through the property get_XMLDomElement, which has no simple form to
// choose, unlike the file export. databaseName must not be null when there are items: without it
// no database element exists to append to.
std::u16string ClipboardExportText(const char16_t* databaseName, const std::vector<IDispatch*>& items)
{
  CComPtr<IXMLDOMDocument> document;
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document)
    return {};
  CComPtr<IXMLDOMElement> root;
  CComPtr<IXMLDOMElement> database;
  if (FAILED(AppendRootAndDatabase(document, databaseName, nullptr, root, database)))
    return {};
  for (IDispatch* item : items) {
    CComPtr<IXMLBase> xml = CComQIPtr<IXMLBase>(item);
    CComPtr<IDispatch> element;
    if (xml && SUCCEEDED(xml->get_XMLDomElement(&element)) && element)
      AppendElement(database, element);
  }
  CComBSTR text;
  if (FAILED(root->get_xml(&text)) || !text)
    return {};
  return std::u16string(text.m_str, text.Length());
}

bool SetClipboardText(const std::u16string& text)
{
  // Without a clipboard object the answer is false, the same as when the text is not taken.
  quarn::shell::CClipboardText* clipboard = quarn::shell::CClipboardText::Instance();
  return clipboard && clipboard->Place(QString::fromStdU16String(text));
}

std::optional<ExportTarget> AskExportTarget(QWidget* owner, quarn::shell::IFileDialogService& dialogs,
                                            UINT filterTextId)
{
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Save;
  request.defaultSuffix = QStringLiteral("xml");
  request.confirmOverwrite = true;
  if (const auto filter = quarn::shell::FindResourceText(filterTextId))
    request.filters = quarn::shell::FilterListFromText(QString::fromStdU16String(std::u16string(*filter)));
  const auto chosen = dialogs.Run(owner, request);
  if (!chosen || chosen->path.isEmpty())
    return std::nullopt;
  // A name typed without a suffix takes the chosen filter's, and with it its file type.
  const QString path = quarn::shell::SavedFileName(request, *chosen);
  // Type 0 means the name leads to no known format; the caller then sees the same nullopt as for a
  // cancelled dialog.
  const DWORD type = quarn::shell::ExportFileTypeOfName(path);
  if (!type)
    return std::nullopt;
  return ExportTarget{path, type};
}

HRESULT ExportToTarget(ICollection* collection, const ExportTarget& target, DWORD extraTypeBits, DWORD columns)
{
  // utf16() points into target.path, so target must stay alive and unchanged until the call
  // returns.
  return ExportCollectionToFile(GetResourceInstance(), collection, reinterpret_cast<LPCOLESTR>(target.path.utf16()),
                                target.fileType | extraTypeBits, columns);
}

// May be called with any result: S_OK and S_FALSE are no failures and show nothing, so a cancelled
// save stays silent.
void TellSaveFailure(QWidget* owner, quarn::shell::AppContext& context, HRESULT hr)
{
  // A file that may not be written (read-only) was left as it was: said as such.
  if (FAILED(hr) && context.messageBox)
    quarn::shell::ShowResourceMessage(*context.messageBox, owner,
                                      hr == E_ACCESSDENIED ? kFileNotWritable : kErrorSavingFile,
                                      quarn::shell::MessageIcon::Error, quarn::shell::MessageButtons::Ok);
}

HRESULT SaveCollectionAs(QWidget* owner, quarn::shell::AppContext& context, UINT filterTextId,
                         const std::function<CComPtr<ICollection>()>& makeCollection, DWORD extraTypeBits,
                         DWORD columns)
{
  if (!context.fileDialog)
    return S_FALSE;
  // The list shown when the operator chose the command, whatever the pane shows once the
  // file dialog closes.
  CComPtr<ICollection> collection = makeCollection ? makeCollection() : CComPtr<ICollection>();
  const auto target = AskExportTarget(owner, *context.fileDialog, filterTextId);
  if (!target)
    return S_FALSE;
  // A null collection gets this far too: the export answers E_INVALIDARG, which is then shown as
  // the general save error.
  const HRESULT hr = ExportToTarget(collection, *target, extraTypeBits, columns);
  TellSaveFailure(owner, context, hr);
  return hr;
}
