// CHTMLView: the pane that shows the program's HTML pages in the main window's content
// area (the welcome page, the information pages of a reader, a network and all readers,
// the search results) and prints them.
//
// A page is one of the program's own resources (res:) or the configured OEM start page;
// every other address is refused. Before a page is shown its scripts run (CScriptBridge)
// with the program's Application as window.external; QTextBrowser shows the markup they
// wrote. A link "command:<id>/<argument>" sends that command through the program's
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
  bool Navigate(const QString& target, bool resource);
  void SetPrintHeader(const QString& text) { m_printHeader = text; }
  void SetPrintFooter(const QString& text) { m_printFooter = text; }
  // Prints the page shown: with the print dialog when prompt, or the preview.
  bool Print(bool prompt, bool preview);

  bool Create(QWidget* parent, int style) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  QTextBrowser* Browser() const;
  // The page's markup as its scripts wrote it, and what failed in them.
  const QString& PageHtml() const { return m_html; }
  const QStringList& ScriptErrors() const { return m_scriptErrors; }
  const QUrl& Url() const { return m_url; }

  // The configured OEM start page (the program's folder, StartPageLocation, StartPage),
  // empty when none is configured.
  static QString OemStartPage(const AppContext& context);

private:
  friend class CPageBrowser;
  QVariant LoadResource(int type, const QUrl& url) const;
  void OnLink(const QUrl& url);
  bool Save();
  bool Open();
  // The file dialog of open and save with the files filter and XML as default.
  std::optional<FileDialogResult> ChooseFile(FileDialogRequest::Kind kind);
  void FillTaskPane();
  // Counts the readers on a worker when no count is known yet; the task pane is filled
  // again when the count arrives while this view is shown.
  void CountReadersLater();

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
  std::unique_ptr<CBackgroundCall> m_countCall;
};

// Plugs the HTML view into the reader view's pane table.
void PlugHtmlView(CPaneTable& table, AppContext& context, HtmlViewServices services = {});

}  // namespace quarn::shell
