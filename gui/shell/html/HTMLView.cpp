#include "HTMLView.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/TextIds.h"

#include "AppContext.h"
#include "DialogLauncher.h"
#include "FrameServices.h"
#include "MessageBoxService.h"
#include "OEMInfo.h"
#include "PageParts.h"
#include "PagePrintJobs.h"
#include "PageResources.h"
#include "QtFileDialog.h"
#include "ReaderInfo.h"
#include "ResourceText.h"
#include "PageScripts.h"

#include "QuarnLib.h"

#include "platform/com/Proxy.h"
#include "platform/registry/Registry.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::shell {

namespace {

// A page of more top-level tables than this is read and shown in parts (PageParts.h).
constexpr int kWholeTables = 2;

// Texts and commands of the pages' tasks.
constexpr std::intptr_t kTransferFromFile = 0x40;

// A task of a page: its command with an argument, and its image in the task images.
struct Task {
  UINT text;
  int command;
  qintptr argument = 0;
  int image = -1;
};

bool UsingTimeSchemes(const AppContext& context)
{
  CComPtr<quarnlib::IApplication> app;
  if (!context.hostApplication ||
      FAILED(context.hostApplication->QueryInterface(quarnlib::IID_IApplication, reinterpret_cast<void**>(&app))))
    return false;
  CComVariant value;
  return SUCCEEDED(app->GetApplicationInfo(quarnlib::aiUsingTimeSchemes, &value)) && value.vt == VT_I2 &&
         value.iVal != 0;
}

// The page name a shown page stands for: "ReaderInfo.htm" -> "ReaderInfo"; the start page
// and the OEM start page are the "Welcome" page.
QString PageNameOf(const QString& target, bool resource)
{
  if (!resource)
    return QStringLiteral("Welcome");
  const QString name = QFileInfo(target).completeBaseName();
  return name.compare(QLatin1String("StartPage"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Welcome") : name;
}

bool IsPage(const QString& page, const char* name)
{
  return page.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

class CPageBrowser : public QTextBrowser {
public:
  CPageBrowser(CHTMLView& view, QWidget* parent) : QTextBrowser(parent), m_view(view)
  {
    setObjectName(QStringLiteral("htmlView"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::StyledPanel);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { m_view.OnLink(url); });
    FollowLayout();
    m_fill.setInterval(0);
    m_fill.setSingleShot(true);
    connect(&m_fill, &QTimer::timeout, this, [this] { FillStep(); });
  }
  // The worker may still be reading parts of the page shown: they no longer come here.
  ~CPageBrowser() override { StopFilling(); }
  // Shows the first part of a page read away from the GUI thread in place of the document
  // shown; the browser owns it from now on. The page's further parts (a long page) are
  // appended as the worker reads them, a few at a time from the event loop.
  void ShowDocument(QTextDocument* document, std::shared_ptr<CPageParts> parts)
  {
    StopFilling();
    // The browser's own first document goes with setDocument; one shown before goes here.
    QTextDocument* shown = this->document();
    const bool ours = shown->parent() == this;
    document->setParent(this);
    // Nothing is undone in a page: the parts appended are not recorded to be.
    document->setUndoRedoEnabled(false);
    setDocument(document);
    if (ours)
      shown->deleteLater();
    FollowLayout();
    if (parts && !parts->Done()) {
      // The next parts from the next step on: showing the first is a step of its own.
      m_parts = std::move(parts);
      // An arrival only wakes the next step: a step run straight from each arrival would run
      // several steps back to back in one pass of the event loop (the parts come faster than
      // they are shown), and nothing else, painting included, between them.
      m_parts->SetArrival([this] {
        if (!m_fill.isActive())
          m_fill.start();
      });
      m_msPerPart = kFillStepMs;
      m_lastTaken = 1;
      m_fill.start();
    }
  }
  // Ends the filling of a long page: what has not been appended is not shown, and the worker
  // reads no further parts.
  void StopFilling()
  {
    m_fill.stop();
    if (m_parts)
      m_parts->Stop();
    m_parts.reset();
  }
  bool Filling() const { return m_parts != nullptr; }
  QVariant loadResource(int type, const QUrl& name) override { return m_view.LoadResource(type, name); }
  // Navigation happens only through the view (QTextBrowser would load any source).
  void doSetSource(const QUrl&, QTextDocument::ResourceType) override {}

protected:
  void resizeEvent(QResizeEvent* event) override
  {
    QTextBrowser::resizeEvent(event);
    UpdateHorizontalBar();
  }

private:
  // Qt lays a document out in steps that double in size, the last of them about half the
  // page: a long page therefore comes in parts of a table each, appended to the shown
  // document from the event loop and laid out as they go in. The parts of one step go in one
  // edit, laid out together as it ends (an edit per part costs more in all: each walks the
  // document's structures again); the pace of the last step decides how many fit into the
  // next.
  static constexpr double kFillStepMs = 50;  // what a step of appending parts aims at

  void FillStep()
  {
    if (!m_parts)
      return;
    // The parts waiting are appended in one edit, laid out together when it ends: as many
    // as the last steps' pace lets fit into one step.
    // A step takes at most twice the parts of the last: the pace of one part alone says
    // little of the next few (the first is the cheapest), and a step over-taken under load is
    // the longest the window waits.
    const int fit = std::clamp(static_cast<int>(kFillStepMs / std::max(0.5, m_msPerPart)), 1, 2 * m_lastTaken);
    std::vector<QTextDocumentFragment> taken;
    for (QTextDocumentFragment part; static_cast<int>(taken.size()) < fit && m_parts->TakeFragment(part);)
      taken.push_back(std::move(part));
    bool full = false;  // as many parts as fit were taken
    if (!taken.empty()) {
      QElapsedTimer spent;
      spent.start();
      QTextCursor end(document());
      end.movePosition(QTextCursor::End);
      end.beginEditBlock();
      for (const QTextDocumentFragment& part : taken)
        end.insertFragment(part);
      end.endEditBlock();
      // The layout of what went in runs here, in this step, so that the step's pace counts it:
      // left to the layout's own timer, it would come after the step that measured its pace
      // without it, and the next step would take almost the whole page.
      document()->documentLayout()->blockBoundingRect(document()->lastBlock());
      // The parts' copies go here too, counted in the step that took them.
      const auto parts = static_cast<double>(taken.size());
      taken.clear();
      m_msPerPart = static_cast<double>(spent.nsecsElapsed()) / 1e6 / parts;
      full = static_cast<int>(parts) == fit;
      m_lastTaken = static_cast<int>(parts);
    }
    if (m_parts->Done())
      StopFilling();
    else if (full)
      m_fill.start();  // more may wait: the next turn takes them
    else
      m_fill.stop();  // the next part's arrival wakes the next step
  }

  void FollowLayout()
  {
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) {
              m_width = size.width();
              UpdateHorizontalBar();
            });
  }
  // The pages' tables are 100 % wide, which the text layout rounds up to one pixel wider than
  // the view at many widths: no horizontal bar for that pixel, only for content that really is
  // wider than the view. The width is the one the layout last told: asking the document for
  // its size would lay out a long page at once, where the layout does it step by step.
  void UpdateHorizontalBar()
  {
    const bool wider = m_width > viewport()->width() + 1;
    const Qt::ScrollBarPolicy policy = wider ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (horizontalScrollBarPolicy() != policy)
      setHorizontalScrollBarPolicy(policy);
  }

  CHTMLView& m_view;
  qreal m_width = 0;  // the document's, as its layout last told it
  // The parts of a long page still to come, while it is being shown.
  std::shared_ptr<CPageParts> m_parts;
  QTimer m_fill;
  double m_msPerPart = kFillStepMs;  // the pace of the last step: a part alone at first
  int m_lastTaken = 1;               // the parts the last step took
};

CHTMLView::CHTMLView(AppContext& context, const QString& pageName, HtmlViewServices services)
  : m_context(context), m_services(std::move(services)), m_pageName(pageName)
{
}

CHTMLView::~CHTMLView()
{
  // A running count, page read, save or reread goes on without the view (each holds what it
  // reads by value) and its result is dropped: leaving never waits on the line.
  StopPageParts();
  for (std::unique_ptr<CBackgroundCall>* call : {&m_countCall, &m_pageCall, &m_saveCall, &m_rereadCall})
    CBackgroundCall::Leave(std::move(*call));
  // A print goes on to its end (and tells a failure); the preview closes with the view.
  m_printJobs.reset();
  delete m_hWnd.data();
}

bool CHTMLView::IsFilling() const
{
  return Browser() && static_cast<CPageBrowser*>(Browser())->Filling();
}

QTextBrowser* CHTMLView::Browser() const
{
  return static_cast<QTextBrowser*>(m_hWnd.data());
}

bool CHTMLView::Create(QWidget* parent, int)
{
  if (m_hWnd)
    return true;
  auto* browser = new CPageBrowser(*this, parent);
  // Tab moves on to the next part of the window instead of staying in the page.
  browser->setTabChangesFocus(true);
  // The page's own context menu only when the user asked for it; otherwise a right-click
  // goes to the view's owner.
  DWORD showMenu = 0;
  CRegistry settings;
  if (settings.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    settings.QueryDWORD(u"ShowHTMLContextMenu", showMenu);
  browser->setContextMenuPolicy(showMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  m_hWnd = browser;
  return true;
}

QString CHTMLView::OemStartPage(const AppContext& context)
{
  if (!context.oem || context.oem->StartPageLocation.empty())
    return QString();
  const QString folder = QCoreApplication::applicationDirPath();
  return QDir::cleanPath(
      folder + QLatin1Char('/') +
      QString::fromStdU16String(context.oem->StartPageLocation).replace(QLatin1Char('\\'), QLatin1Char('/')) +
      QLatin1Char('/') + QString::fromStdU16String(context.oem->StartPage));
}

bool CHTMLView::Navigate(const QString& target, bool resource)
{
  QString html;
  QUrl url;
  if (resource) {
    const QString path = ProgramResourcePath(target);
    if (path.isEmpty() || !target.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
      return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      return false;
    html = QString::fromUtf8(file.readAll());
    url = QUrl(QStringLiteral("res:") + target);
  } else {
    // Only the configured OEM start page is opened as a file.
    const QString local = QUrl(target).isLocalFile() ? QUrl(target).toLocalFile() : target;
    const QString oem = OemStartPage(m_context);
    if (oem.isEmpty() || QDir::cleanPath(local) != oem || !QFileInfo(oem).isFile() || !ReadHtmlFile(oem, html))
      return false;
    url = QUrl::fromLocalFile(oem);
  }

  m_url = url;
  m_target = target;
  m_resource = resource;
  if (!m_pageName.isEmpty())
    m_pageName = PageNameOf(target, resource);
  FillTaskPane();
  ReadPage(html);
  return true;
}

bool CHTMLView::BeginReading()
{
  ++m_pageSerial;
  StopPageParts();  // an earlier page still read is not shown
  m_sourceWaiting = false;
  m_scriptErrors.clear();
  ShowMarkup(QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"res:STYLESHEET.CSS\">"
                            "</head><body><p class=\"message\" align=\"center\">") +
             ResourceString(text::kReadingPage) + QStringLiteral("</p></body></html>"));
  return std::exchange(m_reading, true);
}

void CHTMLView::ReadPage(const QString& html)
{
  const bool wasReading = BeginReading();
  m_source = html;
  m_sourceWaiting = true;
  // A page still read for an earlier request goes on; this one starts when it ends.
  if (!m_pageCall || !m_pageCall->IsRunning())
    StartReading();
  if (!wasReading && m_readingObserver)
    m_readingObserver(true);
}

void CHTMLView::StartReading()
{
  if (!Browser()) {
    PageRead(m_pageSerial, QString(), {});
    return;
  }
  if (!m_pageCall)
    m_pageCall = std::make_unique<CBackgroundCall>();
  // The worker reaches the program's Application through a proxy: its members read the
  // program's state on this thread, each briefly.
  CComPtr<IDispatch> external;
  if (m_context.hostApplication)
    quarn::com::MakeAgile(m_context.hostApplication, IID_IDispatch, reinterpret_cast<void**>(&external));
  const unsigned serial = m_pageSerial;
  const QString html = m_source;
  m_sourceWaiting = false;
  // The page's markup is read into documents on the worker too, part after part (a long page,
  // the search results, takes long to read): the GUI thread shows the first part as soon as it
  // is read and appends the others as they come, while the worker reads on.
  const QUrl pageUrl = m_url;
  const bool resource = m_resource;
  const QFont font = Browser()->font();
  QThread* gui = QThread::currentThread();
  const std::shared_ptr<CPageParts> parts = MakePageParts();
  parts->SetArrival([this, serial] { PartArrived(serial); });
  m_pageParts = parts;
  const bool started = m_pageCall->Start(
      [this, external, html, pageUrl, resource, font, gui, parts]() -> CBackgroundCall::Done {
        PageScriptOutcome scripted = RunPageScripts(
            external,
            [](const QString& src) {
              return src.startsWith(QLatin1String("res:"), Qt::CaseInsensitive) ? ProgramResourceText(src) : QString();
            },
            html);
        parts->SetPage(scripted.page, scripted.errors);
        const ResourceLoader loader = [pageUrl, resource](int type, const QUrl& url) {
          return LoadPageResource(pageUrl, resource, type, url);
        };
        bool first = true;
        for (const QString& part : SplitPageAtTables(scripted.page, kWholeTables)) {
          if (parts->Stopped())
            break;
          std::unique_ptr<QTextDocument> document = MakeHtmlDocument(part, loader);
          document->setDefaultFont(font);
          if (std::exchange(first, false)) {
            document->moveToThread(gui);
            parts->Add(document.release());
          } else {
            // Copied out here, not on the GUI thread, which then only inserts the copy.
            QTextCursor all(document.get());
            all.select(QTextCursor::Document);
            parts->Add(QTextDocumentFragment(all));
          }
        }
        parts->End();
        return [this] {
          // A later page asked for meanwhile is read now.
          if (m_sourceWaiting)
            StartReading();
        };
      });
  if (!started) {
    StopPageParts();
    PageRead(serial, QString(), {QStringLiteral("no worker for the page")});
  }
}

void CHTMLView::PartArrived(unsigned serial)
{
  if (!m_pageParts || serial != m_pageSerial)
    return;
  QTextDocument* first = m_pageParts->Take();
  if (!first) {
    if (m_pageParts->Ended()) {  // read into no document
      const std::shared_ptr<CPageParts> parts = std::exchange(m_pageParts, nullptr);
      PageRead(serial, parts->Html(), parts->Errors());
    }
    return;
  }
  // The page is shown with its first part; the browser takes the others as they come.
  const std::shared_ptr<CPageParts> parts = std::exchange(m_pageParts, nullptr);
  m_scriptErrors = parts->Errors();
  m_html = parts->Html();
  static_cast<CPageBrowser*>(Browser())->ShowDocument(first, parts);
  m_reading = false;
  if (m_readingObserver)
    m_readingObserver(false);
}

void CHTMLView::StopPageParts()
{
  if (m_pageParts)
    m_pageParts->Stop();
  m_pageParts.reset();
}

void CHTMLView::PageRead(unsigned serial, const QString& html, const QStringList& errors)
{
  if (serial != m_pageSerial)
    return;
  m_scriptErrors = errors;
  ShowMarkup(html);
  m_reading = false;
  if (m_readingObserver)
    m_readingObserver(false);
}

void CHTMLView::ShowMarkup(const QString& html)
{
  m_html = html;
  if (Browser()) {
    static_cast<CPageBrowser*>(Browser())->StopFilling();
    Browser()->document()->clear();
    Browser()->setHtml(m_html);
  }
}

QVariant CHTMLView::LoadResource(int type, const QUrl& url) const
{
  return LoadPageResource(m_url, m_resource, type, url);
}

QVariant CHTMLView::LoadPageResource(const QUrl& pageUrl, bool resource, int type, const QUrl& url)
{
  if (url.scheme().compare(QLatin1String("res"), Qt::CaseInsensitive) == 0)
    return LoadProgramResource(type, url);
  // The OEM start page may show the images and stylesheets of its own folder.
  if (resource || !pageUrl.isLocalFile() || !url.scheme().isEmpty())
    return QVariant();
  const QFileInfo page(pageUrl.toLocalFile());
  const QFileInfo file(pageUrl.resolved(url).toLocalFile());
  const QString folder = page.canonicalPath() + QLatin1Char('/');
  if (!file.isFile() || !file.canonicalFilePath().startsWith(folder))
    return QVariant();
  QFile content(file.canonicalFilePath());
  if (!content.open(QIODevice::ReadOnly) || content.size() > 16 * 1024 * 1024)
    return QVariant();
  const QByteArray data = content.readAll();
  if (type == QTextDocument::ImageResource)
    return QImage::fromData(data);
  return data;
}

void CHTMLView::OnLink(const QUrl& url)
{
  // "command:<id>/<argument>": a command of the main window with its argument.
  if (url.scheme() != QLatin1String("command") || !m_context.commandDispatcher)
    return;
  const QStringList parts = url.path().split(QLatin1Char('/'));
  bool ok = false;
  const LONG command = parts.value(0).toLong(&ok);
  if (!ok)
    return;
  const LONG argument = parts.value(1).toLong();
  m_context.commandDispatcher(command, argument);
}

bool CHTMLView::Print(bool prompt, bool preview)
{
  if (!Browser())
    return false;
  // The page as shown now; its document is made and laid out by the job's worker.
  const QUrl pageUrl = m_url;
  const bool resource = m_resource;
  const PrintPage page{
      m_html, [pageUrl, resource](int type, const QUrl& url) { return LoadPageResource(pageUrl, resource, type, url); },
      m_printHeader, m_printFooter};
  return PrintJobs().Start(
      Browser(), [page] { return std::optional<PrintPage>(page); }, prompt, preview);
}

CPagePrintJobs& CHTMLView::PrintJobs()
{
  if (!m_printJobs) {
    IPrintDevice& device = m_services.printDevice ? *m_services.printDevice : QtPrintDevice();
    // A print may end after the view went: its failure is told through the program's context.
    m_printJobs = std::make_unique<CPagePrintJobs>(
        device,
        [context = &m_context](QWidget* owner, const QString& printer, bool made) {
          if (context->messageBox)
            TellPrintFailed(*context->messageBox, owner, printer, made);
        },
        [context = &m_context](PrintState state, const QString& printer) { ShowPrintState(context, state, printer); });
  }
  return *m_printJobs;
}

bool CHTMLView::QueryCommand(int command, int, qintptr)
{
  switch (command) {
  case pcOpen:
    return IsPage(m_pageName, "ReaderInfo") && !IsBusyWithReader();
  case pcSaveAs:
    return (IsPage(m_pageName, "ReaderInfo") || IsPage(m_pageName, "SearchResults")) && !IsBusyWithReader();
  case pcPrint:
  case pcPrintDialog:
  case pcPrintPreview:
  case pcRefresh:
  case pcShowPage:
    return true;
  case pcCopy:
    return Browser() && Browser()->textCursor().hasSelection();
  default:
    return false;
  }
}

bool CHTMLView::DoCommand(int command, const QVariant& argument, qintptr extra)
{
  switch (command) {
  case pcOpen:
    return Open();
  case pcSaveAs:
    return Save();
  case pcPrint:
    return Print(false, false);
  case pcPrintDialog:
    return Print(true, false);
  case pcPrintPreview:
    return Print(false, true);
  case pcRefresh:
    return !m_target.isEmpty() && Navigate(m_target, m_resource);
  case pcShowPage:
    return Navigate(argument.toString(), extra != 0);
  case pcCopy:
    if (!Browser())
      return false;
    Browser()->copy();
    return true;
  default:
    return false;
  }
}

std::optional<QString> CHTMLView::ChooseFile(FileDialogRequest::Kind kind)
{
  CQtFileDialog qtDialog;
  // The view's own service, else the program's (the one tests replace), else Qt's.
  IFileDialogService& dialog = m_services.fileDialog  ? *m_services.fileDialog
                               : m_context.fileDialog ? *m_context.fileDialog
                                                      : qtDialog;
  FileDialogRequest request;
  request.kind = kind;
  request.filters = FilterListFromText(ResourceString(text::kExportFilesFilter));
  request.defaultSuffix = QStringLiteral("xml");
  request.confirmOverwrite = true;
  const auto chosen = dialog.Run(Browser(), request);
  if (!chosen || chosen->path.isEmpty())
    return std::nullopt;
  // A name saved without a suffix takes the chosen filter's.
  return kind == FileDialogRequest::Kind::Save ? SavedFileName(request, *chosen) : chosen->path;
}

bool CHTMLView::IsSaving() const
{
  return m_saveCall && m_saveCall->IsRunning();
}

bool CHTMLView::IsBusyWithReader() const
{
  return IsSaving() || (m_rereadCall && m_rereadCall->IsRunning());
}

void CHTMLView::ShowBusy(bool busy)
{
  if (!Browser())
    return;
  if (busy)
    Browser()->viewport()->setCursor(Qt::BusyCursor);
  else
    Browser()->viewport()->unsetCursor();
}

bool CHTMLView::Open()
{
  if (!IsPage(m_pageName, "ReaderInfo") || IsBusyWithReader())
    return false;
  const auto chosen = ChooseFile(FileDialogRequest::Kind::Open);
  if (!chosen)
    return false;
  if (m_context.launcher) {
    DialogRequest wizard;
    wizard.id = DialogId::TransferSettingsWizard;
    wizard.flags[0] = kTransferFromFile;
    wizard.flags[1] = 1;  // the wizard starts on its source page, the file chosen
    wizard.text = *chosen;
    // A wizard that stopped part of the way may have written some users or settings all the
    // same: the page is drawn again whatever its end.
    if (m_context.launcher->Run(Browser(), wizard) != -1)
      RereadReaderThenShow();
  }
  return true;
}

void CHTMLView::RereadReaderThenShow()
{
  CReaderInfo* record = m_context.currentReader;
  CComPtr<IProximityReader> api = record ? record->GetReader() : nullptr;
  if (!api || !Browser()) {
    Navigate(m_target, m_resource);
    return;
  }
  if (!m_rereadCall)
    m_rereadCall = std::make_unique<CBackgroundCall>();
  const unsigned serial = m_pageSerial + 1;  // the reading note's, shown below
  const bool started = m_rereadCall->Start([this, record, api, serial]() -> CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(api);
    return [this, record, api, identity, serial] {
      ShowBusy(IsSaving());
      // Only the record it was read for, while it still holds that reader.
      if (m_context.currentReader == record && record->GetReader() == api)
        record->SetReader(api, identity);
      // A page asked for meanwhile is shown instead.
      if (serial == m_pageSerial && !Navigate(m_target, m_resource))
        PageRead(serial, QString(), {});
    };
  });
  if (!started) {
    Navigate(m_target, m_resource);
    return;
  }
  ShowBusy(true);
  const bool wasReading = BeginReading();
  if (!wasReading && m_readingObserver)
    m_readingObserver(true);
}

bool CHTMLView::Save()
{
  const bool reader = IsPage(m_pageName, "ReaderInfo");
  const bool results = IsPage(m_pageName, "SearchResults");
  if ((!reader && !results) || IsBusyWithReader())
    return false;
  if (reader && (!m_context.currentReader || !m_context.currentReader->GetReader()))
    return false;
  const auto chosen = ChooseFile(FileDialogRequest::Kind::Save);
  if (!chosen)
    return false;
  const QString& path = *chosen;
  const DWORD chosenType = ExportFileTypeOfName(path);
  // The reader's settings and users are read over the line, the search results exported
  // (a long list): on a worker, its outcome told when it ends.
  CBackgroundCall::Work work;
  if (reader) {
    const EFileType type = chosenType == ftCSV ? ftCSV : ftXML;
    CComPtr<IProximityReader> api = m_context.currentReader->GetReader();
    const std::u16string file = path.toStdU16String();
    work = [this, api, file, type]() -> CBackgroundCall::Done {
      const HRESULT hr = api->Download(CComBSTR(file.c_str()), type);
      return [this, hr] { SaveEnded(hr); };
    };
  } else {
    const LONG type = chosenType ? static_cast<LONG>(chosenType) : ftXML;
    CComPtr<::IApplication> api = m_context.api;
    // Hook: the collection export of the panes is plugged in by the program.
    const CollectionExporter exporter = m_services.exportCollection;
    work = [this, api, exporter, path, type]() -> CBackgroundCall::Done {
      CComPtr<ICollection> collection;
      HRESULT hr = api ? api->get_SearchResults(&collection) : E_FAIL;
      hr = SUCCEEDED(hr) && collection && exporter ? exporter(collection, path, type) : E_FAIL;
      return [this, hr] { SaveEnded(hr); };
    };
  }
  if (!m_saveCall)
    m_saveCall = std::make_unique<CBackgroundCall>();
  if (m_saveCall->Start(std::move(work)))
    ShowBusy(true);
  else
    ReportSaveFailure(E_FAIL);
  return true;
}

void CHTMLView::SaveEnded(HRESULT hr)
{
  ShowBusy(m_rereadCall && m_rereadCall->IsRunning());
  ReportSaveFailure(hr);
}

void CHTMLView::ReportSaveFailure(HRESULT hr)
{
  if (FAILED(hr) && m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, Browser(), text::kErrorSavingFile, MessageIcon::Error,
                        MessageButtons::OkCancel);
}

void CHTMLView::FillTaskPane()
{
  if (!m_context.frame || m_pageName.isEmpty())
    return;
  ITaskPane& pane = m_context.frame->GetTaskPane();
  pane.RemoveAllPanes();
  UINT header = 0;
  std::vector<Task> tasks;
  if (IsPage(m_pageName, "ReaderInfo")) {
    header = text::kTaskReaderHeader;
    tasks = {{text::kTaskChangeName, 34034}, {text::kTaskSetClock, 32300}, {text::kTaskChangeAddress, 32304}};
    const CReaderInfo* reader = m_context.currentReader;
    if (reader && reader->GetSoftwareMode() == smApplication && reader->GetSoftwareConfiguration() != 1 &&
        reader->GetLocateState() != 1 && !UsingTimeSchemes(m_context))
      tasks.push_back({text::kTaskFileSystem, 32305});
    tasks.push_back({text::kTaskSwitchLevel, 32306});
    tasks.push_back({text::kTaskTransferSettings, 32007});
  } else if (IsPage(m_pageName, "NetworkInfo")) {
    header = text::kTaskNetworkHeader;
    tasks = {{text::kTaskCommunicationOptions, 32201, 2}};  // the options at their communication page
  } else if (IsPage(m_pageName, "SearchResults")) {
    header = text::kTaskSearchHeader;
    // Find users opens find at the user search.
    tasks = {{text::kTaskFindEvents, 57636}, {text::kTaskFindUsers, 57636, 1}, {text::kTaskSaveResults, 57603, 0, 3}};
  } else if (IsPage(m_pageName, "Welcome")) {
    header = text::kTaskStartHeader;
    tasks = {{text::kTaskAccounts, 32003}, {text::kTaskCreateUserDatabase, 34003}, {text::kTaskFindReaders, 32101}};
    // The count a worker made: counting on the GUI thread could wait behind a silent reader.
    const LONG readers = m_context.knownReaderCount;
    if (readers < 0)
      CountReadersLater();
    if (readers > 0)
      tasks.push_back({text::kTaskFind, 57636, 0, 9});
    tasks.push_back({text::kTaskOptions, 32201});
  } else {
    return;
  }
  ITaskPaneSection* section = pane.AddPane(ResourceString(header), QIcon());
  if (!section)
    return;
  for (const Task& task : tasks) {
    if (task.argument || task.image >= 0)
      section->AddMessageTask(ResourceString(task.text), nullptr, kTaskCommandMessage, task.command, task.argument,
                              task.image);
    else
      section->AddCommand(ResourceString(task.text), task.command, QIcon());
  }
}

void CHTMLView::CountReadersLater()
{
  if (!m_context.api || !Browser())
    return;
  if (!m_countCall)
    m_countCall = std::make_unique<CBackgroundCall>();
  CComPtr<::IApplication> api = m_context.api;
  m_countCall->Start([this, api]() -> CBackgroundCall::Done {
    LONG count = 0;
    if (FAILED(api->get_ReaderCount(&count)))
      count = 0;
    return [this, count] {
      m_context.knownReaderCount = count;
      if (m_context.frame && m_context.frame->GetActivePane() == this)
        FillTaskPane();
    };
  });
}

void PlugHtmlView(CPaneTable& table, AppContext& context, HtmlViewServices services)
{
  table.Plug(PaneKind::HtmlView, [&context, services](bool) -> std::unique_ptr<CPaneBase> {
    return std::make_unique<CHTMLView>(context, QStringLiteral("Welcome"), services);
  });
}

}  // namespace quarn::shell
