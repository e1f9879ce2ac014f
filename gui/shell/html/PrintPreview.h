// CPrintPreviewDlg: the print preview window. It opens at once and records the page's pages
// on a worker, as the printer it was opened for would print them (PagePrinter.h); once they
// are in, it shows them one under the other, as wide as the window, and paints only the pages
// in view. Print asks for the printer and hands the page to a print job (PagePrintJobs.h);
// the window closes then. Closed while its pages are recorded, it drops them. It is modal to
// its owner's window, without a loop of its own: the program runs on while it is open.
#pragma once

#include "PagePrinter.h"

#include <QDialog>
#include <QPageLayout>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quarn::shell {

class CBackgroundCall;
class CPreviewPagesView;

class CPrintPreviewDlg : public QDialog {
  Q_OBJECT
public:
  CPrintPreviewDlg(QWidget* owner, PrintSource source, const QPageLayout& layout, int resolution);
  ~CPrintPreviewDlg() override;

  // What Print does (the dialog then closes when it answers true).
  void SetPrint(std::function<bool(CPrintPreviewDlg* preview)> print) { m_print = std::move(print); }
  // From the window's opening until its pages are in (or could not be made).
  bool IsRecording() const;
  // The pages shown (none while they are recorded, or when they could not be made).
  const CPreviewPages& Pages() const;

private:
  void Recorded(bool made, CPreviewPages pages);

  std::unique_ptr<CBackgroundCall> m_record;
  CPreviewPagesView* m_view = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_printButton = nullptr;
  std::function<bool(CPrintPreviewDlg*)> m_print;
};

}  // namespace quarn::shell
