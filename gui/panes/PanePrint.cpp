// Printing a pane's collection through the main window's pane printer.
#include "PanePrint.h"

#include "PaneTextIds.h"

#include "CollectionExport.h"

#include "AppContext.h"
#include "FrameServices.h"
#include "ReaderInfo.h"
#include "ResourceText.h"

// Builds the page header for a pane and hands the pane's collection to the main window's printer
// as a job. PrintCollection fills the job's header and flags first, then takes the collection on
// the calling thread, and last passes Print a callback that writes that collection as HTML to the
// path it is given. The callback holds all it needs by value, so it doesn't depend on the caller's
// arguments still being alive. PanePrintHeader contributes only text, and an empty header doesn't
// stop the job.
QString PanePrintHeader(const QString& productName, UINT titleTextId, bool allReaders, const CReaderInfo* currentReader)
{
  using quarn::shell::ResourceString;
  QString tail;
  // The all-readers mode wins even when a reader is given, so currentReader is dereferenced only
  // in the one-reader mode and may be null otherwise.
  if (allReaders)
    tail = ResourceString(quarn::panes::text::kAllReaders);
  else if (currentReader)
    tail = ResourceString(quarn::panes::text::kColumnReader) + QStringLiteral(" : ") +
           QString::fromStdU16String(currentReader->GetName());
  else
    return {};
  // With product "P", title "Users" and a reader named "Door 1", this gives "P : Users - ", then
  // the reader column text, then " : Door 1". An empty product name still leaves its " : " in
  // front of the title.
  return productName + QStringLiteral(" : ") + ResourceString(titleTextId) + QStringLiteral(" - ") + tail;
}

bool PrintCollection(QWidget* owner, quarn::shell::AppContext& context, UINT titleTextId, bool allReaders, bool preview,
                     bool prompt, const std::function<CComPtr<ICollection>()>& makeCollection, DWORD extraTypeBits,
                     DWORD columns)
{
  // Checked before makeCollection runs, so no collection is built when there is no frame to supply
  // a printer.
  if (!context.frame)
    return false;
  quarn::shell::PanePrintJob job;
  // The oem data may be absent; the product part is then empty and the rest of the header is still
  // built. The reader's name is copied into the header here, so the job keeps no pointer to the
  // reader.
  job.header = PanePrintHeader(context.oem ? QString::fromStdU16String(context.oem->ProductName) : QString(),
                               titleTextId, allReaders, context.currentReader);
  job.preview = preview;
  job.prompt = prompt;
  // The pane's rows are taken here; the page is written from them on the print job's worker.
  CComPtr<ICollection> collection = makeCollection ? makeCollection() : CComPtr<ICollection>();
  // The captures are by value on purpose: the copied CComPtr holds its own reference, which keeps
  // the collection alive for as long as the printer keeps the callback, even after this function
  // has returned and its local pointer is gone. Capturing by reference would leave the worker with
  // dangling locals. An empty makeCollection gives a null pointer, which is passed on as it is.
  return context.frame->GetPrinter().Print(owner, job, [collection, extraTypeBits, columns](const QString& path) {
    // The HRESULT is reduced to a bool, so the printer learns that the export failed but not why.
    // ftHTML is always ORed in, which means extraTypeBits can add to the file type but can't take
    // the HTML bit away. The pointer from path.utf16() is null-terminated and belongs to path, so
    // it's good only while path lives unchanged, which covers this call.
    return SUCCEEDED(ExportCollectionToFile(
        GetResourceInstance(), collection, reinterpret_cast<LPCOLESTR>(path.utf16()), ftHTML | extraTypeBits, columns));
  });
}
