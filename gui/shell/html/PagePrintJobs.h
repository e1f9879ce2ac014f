// The print jobs of a view or of the pane printer, off the GUI thread: the GUI thread asks
// where a job goes (the print dialog) and shows the preview window; the page's document is
// made, laid out and painted on a worker. A print goes on to its end whoever started it, and
// one that fails is told (the printer or file named); the preview records its pages on a
// worker and paints the ones in view (CPrintPreviewDlg). The status line tells that a print is
// under way and that it printed once it has ended.
#pragma once

#include "PagePrinter.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace quarn::shell {

class AppContext;
class CPrintPreviewDlg;
class IMessageBoxService;

// Tells the operator that a print failed: the page could not be made (made false), or the
// printer (its name, or the file printed to) could not print it.
void TellPrintFailed(IMessageBoxService& messages, QWidget* owner, const QString& printer, bool made);

// Where a print is: handed to its worker, ended with its pages printed, or ended without them
// (the failure itself is told by a message).
enum class PrintState { Printing, Printed, NotPrinted };

// Tells the state of a print on the main window's status line (nothing without a main
// window): "Printing on <printer>...", "Printed on <printer>.", or Ready again.
void ShowPrintState(const AppContext* context, PrintState state, const QString& printer);

class CPagePrintJobs {
public:
  // failed: told on this thread when a print ends without its pages printed (made: whether
  // the page was made, so that the printer failed).
  using Failed = std::function<void(QWidget* owner, const QString& printer, bool made)>;
  // state: told on this thread when a print starts and when it ends.
  using State = std::function<void(PrintState state, const QString& printer)>;
  CPagePrintJobs(IPrintDevice& device, Failed failed, State state = {});
  // Prints still running go on to their end (and their failures are told); the preview
  // closes, its pages not recorded to their end are dropped.
  ~CPagePrintJobs();
  CPagePrintJobs(const CPagePrintJobs&) = delete;
  CPagePrintJobs& operator=(const CPagePrintJobs&) = delete;

  // A job of the page that source makes: the preview window (shown at once, its pages
  // recorded on a worker), or a print, after the print dialog when prompt. False when
  // nothing started (the dialog cancelled, no worker).
  bool Start(QWidget* owner, PrintSource source, bool prompt, bool preview);
  // Prints started and not yet ended.
  int Printing() const { return *m_printing; }
  // The preview window shown, or null.
  CPrintPreviewDlg* Preview() const;

private:
  // The print dialog runs the event loop, in which these jobs and the preview that asked may
  // go: the job holds the source and what it tells with by value, and nothing of this object
  // is read once the dialog is up.
  bool StartPrint(QWidget* owner, PrintSource source, bool prompt, QWidget* tellOwner);

  IPrintDevice& m_device;
  Failed m_failed;
  State m_state;
  std::shared_ptr<int> m_printing = std::make_shared<int>(0);
  QPointer<CPrintPreviewDlg> m_preview;
};

}  // namespace quarn::shell
