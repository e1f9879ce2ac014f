// CHTMLView: the pane that shows the program's HTML pages in the main window's content
// area (the welcome page, the information pages of a reader, a network and all readers,
// the search results) and prints them.
//
// A page is one of the program's own resources (res:) or the configured OEM start page;
// every other address is refused. A page's scripts run (CScriptBridge) on a worker, as
// what they read of the readers may wait on the serial line: window.external is the
// program's Application through a proxy (its members run on the GUI thread, briefly), the
// reader and network objects it hands out are called on the worker. Meanwhile the view
// shows a note that the information is being read; QTextBrowser then shows the markup the
// scripts wrote. Only the page asked for last is shown. A link "command:<id>/<argument>" sends that command through the program's
// command dispatcher, which checks the account's rights. After a page is shown, the task
// pane gets the tasks of that page.
#pragma once

#include "FileDialogService.h"
#include "PagePrinter.h"
#include "PaneBase.h"

#include "platform/com/Com.h"

#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct ICollection;

namespace quarn::shell {

class AppContext;
class CPaneTable;

// Writes a collection to a file of the given type (ftXML, ftCSV, ftHTML); the export of
// the panes' collections is plugged in here by the program.
using CollectionExporter = std::function<HRESULT(ICollection* collection, const QString& path, LONG fileType)>;

struct HtmlViewServices {
  IFileDialogService* fileDialog = nullptr;  // null: the context's, else Qt's file dialog
  IPrintDevice* printDevice = nullptr;       // null: Qt's print and preview dialogs
  CollectionExporter exportCollection;       // saving the search results; unset: refused
};

class CBackgroundCall;
class CPageParts;
class CPagePrintJobs;

class CHTMLView : public CPaneBase {
public:
  explicit CHTMLView(AppContext& context, const QString& pageName = QString(), HtmlViewServices services = {});
  ~CHTMLView() override;

  // The page name: "Welcome", "ReaderInfo", "NetworkInfo", "AllReaders", "SearchResults",
  // or empty for a view without pages of its own (it leaves the task pane alone).
  void SetPageName(const QString& name) { m_pageName = name; }
  const QString& PageName() const { return m_pageName; }

  // Shows a page: a program resource ("ReaderInfo.htm") when resource, else the OEM start
  // page file. False when the address is refused or cannot be read; nothing changes then.
  // Else the page's tasks and the reading note are shown at once and the page once its
  // scripts have run on a worker.
  bool Navigate(const QString& target, bool resource);
  // From Navigate until the page asked for last is shown.
  bool IsReading() const { return m_reading; }
  // From the page shown until its last part is in the view (a long page comes in parts).
  bool IsFilling() const;
  // Told when reading a page starts (true) and when the page is shown (false).
  void SetReadingObserver(std::function<void(bool reading)> observer) { m_readingObserver = std::move(observer); }
  void SetPrintHeader(const QString& text) { m_printHeader = text; }
  void SetPrintFooter(const QString& text) { m_printFooter = text; }
  // Prints the page shown: with the print dialog when prompt, or the preview. The page is
  // laid out and printed on a worker (PagePrintJobs.h); false when nothing started.
  bool Print(bool prompt, bool preview);
  // The view's print jobs and its preview window.
  CPagePrintJobs& PrintJobs();
  // From Save until its file is written (the reader is read, the search results exported, on
  // a worker).
  bool IsSaving() const;

  bool Create(QWidget* parent, int style) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  QTextBrowser* Browser() const;
  // The page's markup as its scripts wrote it (the reading note while it is read), and what
  // failed in them.
  const QString& PageHtml() const { return m_html; }
  const QStringList& ScriptErrors() const { return m_scriptErrors; }
  const QUrl& Url() const { return m_url; }

  // The configured OEM start page (the program's folder, StartPageLocation, StartPage),
  // empty when none is configured.
  static QString OemStartPage(const AppContext& context);

private:
  friend class CPageBrowser;
  QVariant LoadResource(int type, const QUrl& url) const;
  // A resource of a page shown from pageUrl (resource: a page of the program's own); any
  // thread.
  static QVariant LoadPageResource(const QUrl& pageUrl, bool resource, int type, const QUrl& url);
  void OnLink(const QUrl& url);
  bool Save();
  void SaveEnded(HRESULT hr);
  void ReportSaveFailure(HRESULT hr);
  bool Open();
  // After a transfer from a file: the current reader's record is read again on a worker, then
  // the page is shown again; the reading note is shown meanwhile.
  void RereadReaderThenShow();
  // Save or the reread after Open runs: both commands wait.
  bool IsBusyWithReader() const;
  void ShowBusy(bool busy);
  // The file dialog of open and save with the files filter and XML as default: the file
  // chosen (to save: with the chosen filter's suffix when typed without one).
  std::optional<QString> ChooseFile(FileDialogRequest::Kind kind);
  void FillTaskPane();
  // Counts the readers on a worker when no count is known yet; the task pane is filled
  // again when the count arrives while this view is shown.
  void CountReadersLater();
  // Runs the page's scripts on a worker; the result is shown when no later page was asked for.
  void ReadPage(const QString& html);
  // A new request: the reading note is shown; false when a page was already being read.
  bool BeginReading();
  void StartReading();
  // The first part of the page read on the worker shows the page (PageParts.h).
  void PartArrived(unsigned serial);
  // The parts of the page being read are not wanted any more.
  void StopPageParts();
  // The page shown from its markup (a page without a worker).
  void PageRead(unsigned serial, const QString& html, const QStringList& errors);
  void ShowMarkup(const QString& html);

  AppContext& m_context;
  HtmlViewServices m_services;
  QString m_pageName;
  QString m_printHeader = QStringLiteral("&w&b&p - &P");
  QString m_printFooter = QStringLiteral(" ");
  QUrl m_url;
  QString m_target;
  bool m_resource = true;
  QString m_html;
  QStringList m_scriptErrors;
  // The view's workers; they are left running when the view goes, their results dropped.
  std::unique_ptr<CBackgroundCall> m_countCall;
  std::unique_ptr<CBackgroundCall> m_pageCall;
  std::unique_ptr<CBackgroundCall> m_saveCall;    // a reader's Download, the results' export
  std::unique_ptr<CBackgroundCall> m_rereadCall;  // the current reader's record after Open
  unsigned m_pageSerial = 0;                      // of the page asked for last
  bool m_reading = false;
  QString m_source;  // its markup before the scripts ran, while it waits for the worker
  bool m_sourceWaiting = false;
  std::shared_ptr<CPageParts> m_pageParts;  // of the page being read, until its first part is shown
  std::function<void(bool)> m_readingObserver;
  std::unique_ptr<CPagePrintJobs> m_printJobs;
};

// Plugs the HTML view into the reader view's pane table.
void PlugHtmlView(CPaneTable& table, AppContext& context, HtmlViewServices services = {});

}  // namespace quarn::shell
