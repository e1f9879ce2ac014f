// The program's pages built from simulated readers through the real API: the reader's
// page in application and boot-loader mode, the rows only an installer sees, versions,
// the communication-error page, the network page with a failing value, the search results
// grouped by reader with markup in a name shown as text; the script bridge; links; and the
// addresses the view refuses.
#include "EventLoopWaits.h"
#include "HtmlViewFixture.h"

#include "gui/shell/html/PageResources.h"
#include "gui/shell/html/ScriptBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using quarn::shell::pcShowPage;
using quarn::sim::CSimReader;

using HtmlPagesTest = quarn::test::HtmlViewFixture;

TEST_F(HtmlPagesTest, ReaderPageShowsVersionsAsHundredthsAndTheSerialByApplicationVersion)
{
  struct Case {
    BYTE application;
    const char* applicationRow;  // row 6054
    const char* osRow;           // row 6068, null when the page has none
    const char* serial;
  };
  const Case cases[] = {
      {150, "1.50", "1.30", "000003E9"},             // from 144 on the serial number is hexadecimal
      {105, "1.05", "1.30", "1001"},                 // two digits after the point
      {163, "1.63 build 130", nullptr, "000003E9"},  // from 163 on one row with the OS build
  };
  for (const Case& c : cases) {
    SetReader(1, [&](CSimReader& r) { r.versions.application = c.application; });
    ASSERT_TRUE(ShowReader(1));
    SCOPED_TRACE(c.application);
    EXPECT_EQ(Row(6054), QString::fromLatin1(c.applicationRow));
    EXPECT_EQ(Row(6068), c.osRow ? QString::fromLatin1(c.osRow) : QString());
    EXPECT_EQ(Row(6072), QString::fromLatin1(c.serial));
    EXPECT_EQ(Row(6051), QStringLiteral("1.10"));
    EXPECT_EQ(Row(6063), QStringLiteral("0.10"));
    EXPECT_EQ(Row(6066), QStringLiteral("Entrance"));
    EXPECT_EQ(Row(6083), Text(7023) + QStringLiteral(" - ") + Text(7068));  // the simulated reader's bypass bit
    EXPECT_FALSE(view->PageHtml().contains(Text(4026))) << view->ScriptErrors().join(u'\n').toStdString();
  }
}

TEST_F(HtmlPagesTest, InstallerRowsAndFirmwareLinksOnlyForAnInstaller)
{
  ASSERT_TRUE(ShowReader(1));
  EXPECT_EQ(Row(6065), Text(5041)) << view->PageHtml().toStdString();  // operational mode 1 of the simulated reader
  EXPECT_FALSE(Row(6073).isEmpty());
  EXPECT_TRUE(view->PageHtml().contains(QStringLiteral("command:32008/")));
  EXPECT_TRUE(view->PageHtml().contains(QStringLiteral("command:32304/")));

  SetLevel(LOGON_LEVEL_USER);
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  EXPECT_TRUE(Row(6065).isNull());
  EXPECT_TRUE(Row(6073).isNull());
  EXPECT_FALSE(view->PageHtml().contains(QStringLiteral("command:32008/")));
  EXPECT_FALSE(view->PageHtml().contains(QStringLiteral("command:32304/")));
  EXPECT_EQ(Row(6066), QStringLiteral("Entrance"));  // the name still links to renaming
  EXPECT_TRUE(view->PageHtml().contains(QStringLiteral("command:34034/")));
}

TEST_F(HtmlPagesTest, BootLoaderRowsNeedingTheApplicationShowAStar)
{
  ASSERT_TRUE(ShowReader(1));
  SetReader(1, [](CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  EXPECT_EQ(Row(6083), Text(7021));
  for (UINT row : {6066u, 6074u, 6053u, 6065u, 6085u, 6061u, 6075u, 6077u})
    EXPECT_EQ(Row(row), QStringLiteral("*")) << row;
  EXPECT_EQ(Row(6051), QStringLiteral("1.10"));
  EXPECT_TRUE(Row(6060).isNull());  // no extension-board version outside the application
  EXPECT_TRUE(view->PageHtml().contains(Text(6084)));
  EXPECT_FALSE(view->PageHtml().contains(Text(4026)));
}

TEST_F(HtmlPagesTest, ExtensionBoardVersionReadWhereTheReaderHasIt)
{
  SetReader(1, [](CSimReader& r) {
    r.parameters.SetValue(2, 3);  // a MIFARE board
    r.parameters.SetValue(3, 207);
  });
  ASSERT_TRUE(ShowReader(1));
  EXPECT_EQ(Row(6061), Text(6057));
  EXPECT_EQ(Row(6060), QStringLiteral("2.07"));

  SetReader(1, [](CSimReader& r) { r.parameters.table.erase(3); });
  ASSERT_TRUE(ShowReader(1));
  EXPECT_EQ(Row(6060), Text(7011));
  EXPECT_FALSE(view->PageHtml().contains(Text(4026)));
}

TEST_F(HtmlPagesTest, AReaderThatStopsAnsweringGivesTheCommunicationErrorPage)
{
  ASSERT_TRUE(ShowReader(1));
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(1, silence);
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  EXPECT_TRUE(view->PageHtml().contains(Text(4026)));
  EXPECT_TRUE(Row(6066).isNull());
  EXPECT_FALSE(view->PageHtml().contains(QStringLiteral("class=\"infotitle\"")));
}

TEST_F(HtmlPagesTest, NetworkPageShowsAFailingValueAsUnknown)
{
  // The record of a network whose API object is gone: the values of the object fail.
  network = std::make_unique<CNetworkInfo>();
  network->Load(kPort);
  network->baudRate = 19200;
  context.currentNetwork = network.get();
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("NetworkInfo.htm"), 1));
  EXPECT_EQ(Row(6007), Text(7011));
  EXPECT_EQ(Row(6001), Text(7011));
  EXPECT_EQ(Row(6000), QStringLiteral("19200"));
  EXPECT_EQ(Row(6006), QString::fromStdU16String(network->name));
  EXPECT_TRUE(view->PageHtml().contains(QStringLiteral("command:32201/2")));
}

TEST_F(HtmlPagesTest, SearchResultsGroupedByReaderShowMarkupInNamesAsText)
{
  for (BYTE a : {1, 2})
    SetReader(a, [a](CSimReader& r) {
      quarn::sim::SimUser user;
      user.cardID = 4000 + a;
      user.name = a == 1 ? "<b>Eve</b>" : "Bob";
      r.users.users.push_back(user);
    });
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  EXPECT_TRUE(view->PageHtml().contains(Text(6200)));  // nothing searched yet

  ASSERT_NO_FATAL_FAILURE(SearchEveryUser());
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  const QString html = view->PageHtml();
  EXPECT_FALSE(html.contains(Text(6200))) << view->ScriptErrors().join(u'\n').toStdString();
  // One table per reader, titled with its name.
  EXPECT_EQ(html.count(QStringLiteral("class=\"infotitle\"")), 2);
  EXPECT_TRUE(html.contains(QStringLiteral(">Entrance</td>")));
  EXPECT_TRUE(html.contains(QStringLiteral(">Office</td>")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Eve&lt;/b&gt;")));
  EXPECT_FALSE(html.contains(QStringLiteral("<b>Eve")));
  EXPECT_TRUE(view->Browser()->toPlainText().contains(QStringLiteral("<b>Eve</b>")));
  EXPECT_TRUE(html.contains(QStringLiteral("res:GIF/USER_NORMAL.GIF")));
}

TEST_F(HtmlPagesTest, SearchResultsShowAHorizontalBarOnlyForContentWiderThanTheView)
{
  // Enough users for a vertical bar; the results' tables are as wide as the view.
  SetReader(1, [](CSimReader& r) {
    for (int i = 0; i < 40; ++i) {
      quarn::sim::SimUser user;
      user.cardID = 5000 + i;
      user.name = "Evelyn Longfellow";
      r.users.users.push_back(user);
    }
  });
  ASSERT_NO_FATAL_FAILURE(SearchEveryUser());
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  ASSERT_TRUE(view->PageHtml().contains(QStringLiteral("Evelyn Longfellow")));
  QTextBrowser* browser = view->Browser();
  browser->show();
  const auto barAt = [&](int width) {
    browser->resize(width, 300);
    QApplication::processEvents();
    return browser->horizontalScrollBar()->isVisible() && browser->horizontalScrollBar()->maximum() > 0;
  };
  for (int width = 400; width <= 700; ++width)
    EXPECT_FALSE(barAt(width)) << width;
  EXPECT_TRUE(barAt(90));  // the columns cannot shrink that far
}

// A long result (1500 card holders): the page is read in parts on the worker and shown from
// the first while the others come, each step of the GUI thread a short one (the stall
// watchdog), until the whole page is in the view, laid out, every row once and in order.
TEST_F(HtmlPagesTest, ALongSearchResultIsLaidOutInShortSteps)
{
  for (BYTE a : {1, 2})
    SetReader(a, [a](CSimReader& r) {
      for (int i = 0; i < 750; ++i) {
        quarn::sim::SimUser user;
        user.cardID = 100000 * a + i;
        user.name = "Holder " + std::to_string(i);
        r.users.users.push_back(user);
      }
    });
  ASSERT_NO_FATAL_FAILURE(SearchEveryUser());
  QTextBrowser* browser = view->Browser();
  browser->resize(800, 600);
  browser->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
  view->SetReadingObserver({});  // the reading itself is under test
  watchdog->Reset();
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->IsReading(); }, 60000));
  const QString html = view->PageHtml();
  ASSERT_EQ(html.count(QStringLiteral("<tr class=\"infoitem")), 1500) << view->ScriptErrors().join(u'\n').toStdString();
  EXPECT_EQ(html.count(QStringLiteral("<table")), 2 * 15);
  EXPECT_TRUE(view->IsFilling()) << "the page is shown before its last part is in";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->IsFilling(); }, 60000));
  watchdog->Check();
  // The document holds every row once, in the page's order, laid out (each row its height).
  QStringList shown;
  for (const QString& line : browser->toPlainText().split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Holder ")))
      shown << line;
  QStringList expected;
  for (int reader = 0; reader < 2; ++reader)
    for (int i = 749; i >= 0; --i)
      expected << QStringLiteral("Holder %1").arg(i);
  EXPECT_EQ(shown, expected);
  EXPECT_GT(browser->document()->documentLayout()->documentSize().height(), 1500 * 15);
  EXPECT_EQ(browser->verticalScrollBar()->maximum(),
            qRound(browser->document()->documentLayout()->documentSize().height()) - browser->viewport()->height());
}

// A page asked for while a long one is still being shown a few tables at a time takes the
// view alone: nothing of the long page is added to it afterwards.
TEST_F(HtmlPagesTest, APageShownWhileALongOneIsStillShownTakesTheViewAlone)
{
  SetReader(1, [](CSimReader& r) {
    for (int i = 0; i < 1000; ++i) {
      quarn::sim::SimUser user;
      user.cardID = 100000 + i;
      user.name = "Holder " + std::to_string(i);
      r.users.users.push_back(user);
    }
  });
  ASSERT_NO_FATAL_FAILURE(SearchEveryUser());
  view->Browser()->show();
  view->SetReadingObserver({});  // the reading itself is under test
  // The pages' reads end through posted events; timers (the long page's further steps) wait
  // until the second page is shown.
  const auto readWithoutTimers = [&] {
    QElapsedTimer waited;
    waited.start();
    while (view->IsReading() && waited.elapsed() < 30000) {
      QCoreApplication::sendPostedEvents();
      QThread::msleep(5);
    }
    return !view->IsReading();
  };
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  ASSERT_TRUE(readWithoutTimers());
  ASSERT_LT(view->Browser()->document()->rootFrame()->childFrames().size(), 20) << "the page came whole";
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("StartPage.htm"), 1));
  ASSERT_TRUE(readWithoutTimers());
  // The long page's worker ended before the second page was read: what it left posted, and
  // a step of its appending still due, would run now.
  EXPECT_FALSE(view->IsFilling());
  ASSERT_TRUE(quarn::test::RunPostedEvents());
  const QString shown = view->Browser()->toPlainText();
  EXPECT_FALSE(shown.contains(QStringLiteral("Holder"))) << shown.left(200).toStdString();
  EXPECT_TRUE(shown.contains(QString::fromStdU16String(context.oem->ProductName)));

  // The view left while the long page still comes: the parts read after it go nowhere
  // (AddressSanitizer).
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  ASSERT_TRUE(readWithoutTimers());
  ASSERT_TRUE(view->IsFilling());
  view.reset();
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 60000));
  ASSERT_TRUE(quarn::test::RunPostedEvents());
}

TEST_F(HtmlPagesTest, OnlyTheProgramsPagesAndTheOemStartPageLoad)
{
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("StartPage.htm"), 1));
  const QString welcome = view->PageHtml();
  EXPECT_TRUE(welcome.contains(QString::fromStdU16String(context.oem->ProductName)));
  EXPECT_TRUE(welcome.contains(Text(6102)));

  QTemporaryDir folder;
  const QString foreign = folder.filePath(QStringLiteral("page.htm"));
  QFile file(foreign);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html><body>foreign</body></html>");
  file.close();
  for (const auto& [target, resource] :
       std::vector<std::pair<QString, bool>>{{foreign, false},
                                             {QUrl::fromLocalFile(foreign).toString(), false},
                                             {QStringLiteral("http://example.com/"), false},
                                             {QStringLiteral("NoSuchPage.htm"), true},
                                             {QStringLiteral("../../etc/passwd"), true},
                                             {QStringLiteral("STYLESHEET.CSS"), true}}) {
    EXPECT_FALSE(view->DoCommand(pcShowPage, target, resource ? 1 : 0)) << target.toStdString();
    EXPECT_EQ(view->PageHtml(), welcome);
  }
  // Resources of a page come from the program only.
  EXPECT_FALSE(view->Browser()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(foreign)).isValid());
  EXPECT_FALSE(view->Browser()
                   ->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://example.com/a.gif")))
                   .isValid());
  EXPECT_TRUE(view->Browser()
                  ->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("res:GIF/event_status.gif")))
                  .isValid());

  // The configured OEM start page is a file below the program's folder.
  QTemporaryDir oemFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/oem-XXXXXX"));
  QFile oemPage(oemFolder.filePath(QStringLiteral("Welcome.htm")));
  ASSERT_TRUE(oemPage.open(QIODevice::WriteOnly));
  oemPage.write(
      "<html><body><script>document.write(escapeHtml(window.external.ProductName) + ' OEM');</script></body></html>");
  oemPage.close();
  context.oem->StartPageLocation =
      QDir(QCoreApplication::applicationDirPath()).relativeFilePath(oemFolder.path()).toStdU16String();
  context.oem->StartPage = u"Welcome.htm";
  ASSERT_TRUE(view->DoCommand(pcShowPage, oemPage.fileName(), 0));
  EXPECT_TRUE(view->PageHtml().contains(QString::fromStdU16String(context.oem->ProductName) + QStringLiteral(" OEM")));
  EXPECT_FALSE(view->DoCommand(pcShowPage, foreign, 0));
}

// The reader's page counts the users anew after an import from a file, also one that
// stopped part of the way (the wizard's result is no success, yet a user was written).
TEST_F(HtmlPagesTest, TheUserCountFollowsAnImportThatStoppedPartWay)
{
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->Logon(llInstaller, 0, VARIANT_TRUE, &ok));
  ASSERT_TRUE(ShowReader(1));
  bool counted = false;
  const LONG before = Row(6076).toLong(&counted);
  ASSERT_TRUE(counted) << Row(6076).toStdString();
  quarn::test::FakeDialogLauncher launcher;
  launcher.handler = [&](const quarn::shell::DialogRequest&) {
    CComPtr<IUserDatabase> database;
    CComPtr<IUser> user;
    EXPECT_EQ(S_OK, Reader(kPort, 1)->get_UserDatabase(&database));
    EXPECT_EQ(S_OK, database->CreateUser(&user));
    EXPECT_EQ(S_OK, user->_Init(ctTarvelo, CComBSTR(u"4711"), CComBSTR(u""), ulNormalUser, CComBSTR(u"Ann"), -1));
    VARIANT_BOOL saved = VARIANT_FALSE;
    EXPECT_EQ(S_OK, user->Save(VARIANT_FALSE, &saved));
    return 2;  // the wizard ended without success
  };
  context.launcher = &launcher;
  QTemporaryDir folder;
  files.results.push_back(quarn::shell::FileDialogResult{folder.filePath(QStringLiteral("users.xml")), 0});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcOpen, {}, 0));
  context.launcher = nullptr;
  EXPECT_EQ(Row(6076), QString::number(before + 1));
}

TEST_F(HtmlPagesTest, PageLinksSendTheirCommandThroughTheDispatcher)
{
  std::vector<std::pair<LONG, LONG>> sent;
  context.commandDispatcher = [&](LONG command, LONG parameter) {
    sent.emplace_back(command, parameter);
    return 0;
  };
  emit view->Browser()->anchorClicked(QUrl(QStringLiteral("command:32201/2")));
  emit view->Browser()->anchorClicked(QUrl(QStringLiteral("http://example.com/")));
  emit view->Browser()->anchorClicked(QUrl(QStringLiteral("command:nonsense")));
  EXPECT_EQ(sent, (std::vector<std::pair<LONG, LONG>>{{32201, 2}}));
}

TEST_F(HtmlPagesTest, SaveWritesTheReaderOrTheResultsAndOpenRunsTheTransferFromTheFile)
{
  ASSERT_TRUE(ShowReader(1));
  QTemporaryDir folder;
  const QString xml = folder.filePath(QStringLiteral("reader.xml"));
  files.results.push_back(quarn::shell::FileDialogResult{xml, 0});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  ASSERT_TRUE(Saved());
  QFile saved(xml);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().contains("<?xml"));
  EXPECT_EQ(files.requests.back().defaultSuffix, QStringLiteral("xml"));
  // A name typed without a suffix under the CSV filter is saved as CSV, with its suffix (the
  // API's stylesheet is in its language module).
  LoadApiTexts();
  files.results.push_back(quarn::shell::FileDialogResult{folder.filePath(QStringLiteral("plain")), 1});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  ASSERT_TRUE(Saved());
  QFile csv(folder.filePath(QStringLiteral("plain.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_FALSE(csv.readAll().contains("<?xml"));
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("plain"))));
  EXPECT_TRUE(messages.calls.empty());

  // A file that cannot be written: text 4005.
  files.results.push_back(quarn::shell::FileDialogResult{folder.filePath(QStringLiteral("no/such/folder.xml")), 0});
  messages.ExpectOk({4005});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  ASSERT_TRUE(Saved());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4005});

  quarn::test::FakeDialogLauncher launcher;
  launcher.defaultResult = 1;
  context.launcher = &launcher;
  files.results.push_back(quarn::shell::FileDialogResult{xml, 0});
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcOpen, {}, 0));
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].id, quarn::shell::DialogId::TransferSettingsWizard);
  EXPECT_EQ(launcher.requests[0].flags[0], 0x40);
  EXPECT_EQ(launcher.requests[0].flags[1], 1);
  EXPECT_EQ(launcher.requests[0].text, xml);
  context.launcher = nullptr;

  // The search results go through the collection export.
  std::vector<std::pair<QString, LONG>> exported;
  view = std::make_unique<quarn::shell::CHTMLView>(
      context, QStringLiteral("Welcome"),
      quarn::shell::HtmlViewServices{&files, nullptr, [&](ICollection* collection, const QString& path, LONG type) {
                                       exported.emplace_back(path, type);
                                       return collection ? S_OK : E_POINTER;
                                     }});
  ASSERT_TRUE(view->Create(nullptr, 0));
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  // The type follows the name; a name typed without a suffix takes the chosen filter's.
  const struct {
    const char* typed;
    int filter;  // of text 7013: XML, CSV, HTML
    const char* saved;
    LONG type;
  } results[] = {
      {"found.html", 0, "found.html", ftHTML}, {"found.htm", 2, "found.htm", ftXML},
      {"found.CSV", 0, "found.CSV", ftCSV},    {"plain", 1, "plain.csv", ftCSV},
      {"plain", 2, "plain.html", ftHTML},      {"plain", 0, "plain.xml", ftXML},
  };
  for (const auto& r : results) {
    files.results.push_back(quarn::shell::FileDialogResult{folder.filePath(QString::fromLatin1(r.typed)), r.filter});
    ASSERT_TRUE(view->DoCommand(quarn::shell::pcSaveAs, {}, 0));
    ASSERT_TRUE(Saved());  // exported on a worker
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(exported.back(), std::make_pair(folder.filePath(QString::fromLatin1(r.saved)), r.type)) << r.typed;
  }
  EXPECT_EQ(exported.size(), std::size(results));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4005});
}

TEST_F(HtmlPagesTest, BridgeReadsPropertiesCallsMethodsAndNeverRunsAMemberByReadingIt)
{
  quarn::shell::CScriptBridge bridge(context.hostApplication,
                                     [](const QString& src) { return quarn::shell::ProgramResourceText(src); });
  const QString page = bridge.Run(QStringLiteral(
      "<p><script>"
      "document.write(typeof external.LoadString, ',', typeof external.ProductName, ',', typeof external.NoSuchMember);"
      "</script></p><p><script>"
      "try { external.GetApplicationInfo(99); } catch (e) { document.write(e.message.substring(0, 10)); }"
      "</script></p><p><script>"
      "document.write(external.LoadString(7027, [5]), ',', escapeHtml('<a href=\"x\">&'));"
      "</script></p>"
      "<p><script>document.write(items(external.Application.Readers).length);</script></p>"));
  EXPECT_TRUE(bridge.Errors().isEmpty()) << bridge.Errors().join(u'\n').toStdString();
  EXPECT_EQ(page, QStringLiteral("<p>function,string,undefined</p><p>0x80070057</p>"
                                 "<p>Reader 5,&lt;a href=&quot;x&quot;&gt;&amp;</p><p>2</p>"));
}

}  // namespace

namespace {

TEST_F(HtmlPagesTest, PageContextMenuOnlyWhenTheUserAskedForIt)
{
  EXPECT_EQ(view->Browser()->contextMenuPolicy(), Qt::NoContextMenu);
  CRegistry settings;
  ASSERT_EQ(ERROR_SUCCESS, settings.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
  ASSERT_EQ(ERROR_SUCCESS, settings.SetDWORD(u"ShowHTMLContextMenu", 1));
  quarn::shell::CHTMLView other(context);
  ASSERT_TRUE(other.Create(nullptr, 0));
  EXPECT_EQ(other.Browser()->contextMenuPolicy(), Qt::DefaultContextMenu);
}

}  // namespace
