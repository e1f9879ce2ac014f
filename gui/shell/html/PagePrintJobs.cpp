/*
 * Turns a page source into a preview window or a print and keeps count of the prints still
 * running. Start either opens the preview, whose print button leads back to StartPrint, or calls
 * StartPrint directly. StartPrint settles the printer on the calling thread, then hands source and
 * printer to a background call; the closure that call returns lowers the count and reports the
 * outcome through the state and failure callbacks.
 */
#include "PagePrintJobs.h"

#include "gui/shell/TextIds.h"
#include "gui/shell/base/BackgroundCall.h"

#include "AppContext.h"
#include "FrameServices.h"
#include "MessageBoxService.h"
#include "PrintPreview.h"
#include "ResourceText.h"

#include <QPrinter>

#include <optional>
#include <utility>

namespace quarn::shell {

// The printer's name goes only into the message for a page that was made; when none was made, the
// printer argument is unused.
void TellPrintFailed(IMessageBoxService& messages, QWidget* owner, const QString& printer, bool made)
{
  if (made)
    ShowResourceMessage(messages, owner, text::kPrintFailed, MessageIcon::Error, MessageButtons::Ok,
                        printer.toStdU16String());
  else
    ShowResourceMessage(messages, owner, text::kPreviewNotMade, MessageIcon::Error, MessageButtons::Ok);
}

void ShowPrintState(const AppContext* context, PrintState state, const QString& printer)
{
  if (!context || !context->frame)
    return;
  QString text;
  switch (state) {
  case PrintState::Printing:
    text = ResourceString(text::kPrinting, printer.toStdU16String());
    break;
  case PrintState::Printed:
    text = ResourceString(text::kPrinted, printer.toStdU16String());
    break;
  case PrintState::NotPrinted:
    text = ResourceString(text::kReady);
    break;
  }
  context->frame->SetStatusText(spMain, text);
}

CPagePrintJobs::CPagePrintJobs(IPrintDevice& device, Failed failed, State state)
  : m_device(device), m_failed(std::move(failed)), m_state(std::move(state))
{
}

CPagePrintJobs::~CPagePrintJobs()
{
  // The window's print callback holds this object's address, so the window must not outlive it. If
  // its owner has already destroyed it, the QPointer is null and the delete does nothing.
  delete m_preview.data();
}

CPrintPreviewDlg* CPagePrintJobs::Preview() const
{
  return m_preview.data();
}

bool CPagePrintJobs::Start(QWidget* owner, PrintSource source, bool prompt, bool preview)
{
  if (!source)
    return false;
  if (!preview)
    return StartPrint(owner, source, prompt, owner);
  // The preview shows the pages as the printer a print goes to without a dialog would print
  // them; one window at a time.
  QPrinter printer(QPrinter::HighResolution);
  m_device.Prepare(printer);
  delete m_preview.data();
  auto* window = new CPrintPreviewDlg(owner, source, printer.pageLayout(), printer.resolution());
  // A print from the preview always prompts, whatever Start was given. The dialog belongs to the
  // preview, but a failure is told over the preview's owner, as the preview may be closed by then.
  window->SetPrint([this, source, tell = QPointer<QWidget>(owner)](CPrintPreviewDlg* from) {
    return StartPrint(from, source, true, tell.data());
  });
  m_preview = window;
  window->show();
  return true;
}

bool CPagePrintJobs::StartPrint(QWidget* owner, PrintSource source, bool prompt, QWidget* tellOwner)
{
  IPrintDevice& device = m_device;
  // Sharing the counter lets a job that outlives this object still lower it.
  const std::shared_ptr<int> printing = m_printing;
  const Failed failed = m_failed;
  const State state = m_state;
  const QPointer<QWidget> tell(tellOwner);
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  device.Prepare(*printer);
  if (prompt && !device.Setup(owner, *printer))
    return false;
  // Read now because the printer is moved into the job below; an output file's name wins over the
  // printer's.
  const QString target = printer->outputFileName().isEmpty() ? printer->printerName() : printer->outputFileName();
  // The job goes on to its end whoever started it; its failure is told then.
  const bool started = CBackgroundCall::StartLeft([source = std::move(source),
                                                   held = std::shared_ptr<QPrinter>(std::move(printer)), printing,
                                                   failed, state, tell, target]() mutable -> CBackgroundCall::Done {
    // An empty result skips PrintPageOn, so made and printed are both false and the failure is
    // told as a page not made.
    const std::optional<PrintPage> page = source();
    const bool made = page.has_value();
    const bool printed = made && PrintPageOn(*page, *held);
    held.reset();  // the job is handed over with its printer, here
    return [printed, made, printing, failed, state, tell, target] {
      --*printing;
      // The status line's word first: the failure's message box runs the event loop.
      if (state)
        state(printed ? PrintState::Printed : PrintState::NotPrinted, target);
      if (!printed && failed)
        failed(tell.data(), target, made);
    };
  });
  // Nothing was counted or announced as printing yet, so only the failure is told.
  if (!started) {
    if (failed)
      failed(tell.data(), target, true);
    return false;
  }
  ++*printing;
  if (state)
    state(PrintState::Printing, target);
  return true;
}

}  // namespace quarn::shell
