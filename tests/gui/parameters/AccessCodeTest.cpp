// The change-access-code dialog on its own, and a code changed from the parameters pane:
// written to the reader and kept, protected, as the reader's stored code.
#include "BusyLine.h"
#include "ParametersFixture.h"

#include "gui/panes/ChangeAccessCodeDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quarn::test;
using quarn::shell::MessageAnswer;

// Installer and user code.
using Codes = std::pair<LONG, LONG>;

struct Fields {
  QLineEdit* old;
  QLineEdit* fresh;
  QLineEdit* repeat;
  QPushButton* ok;
};

Fields FieldsOf(CChangeAccessCodeDlg& dialog)
{
  return {
      dialog.findChild<QLineEdit*>(QStringLiteral("oldCode")), dialog.findChild<QLineEdit*>(QStringLiteral("newCode")),
      dialog.findChild<QLineEdit*>(QStringLiteral("repeatCode")), dialog.findChild<QPushButton*>(QStringLiteral("ok"))};
}

class ChangeAccessCodeDlgTest : public ::testing::Test {
protected:
  ChangeAccessCodeDlgTest() { context.messageBox = &messages; }
  EnglishTexts texts;
  quarn::shell::AppContext context;
  FakeMessageBox messages;
};

TEST_F(ChangeAccessCodeDlgTest, OkChecksTheFieldsInOrder)
{
  const struct Case {
    const char* name;
    bool skipOld;
    const char* old;
    const char* fresh;
    const char* repeat;
    UINT message;       // 0: accepted
    const char* focus;  // the field that has the focus after the message
    bool selected;      // its whole text selected
  } cases[] = {
      {"empty new code", false, "1234", "", "", 9802, "newCode", false},
      {"new code 0", false, "1234", "0", "0", 9802, "newCode", false},
      {"empty old code", false, "", "55", "55", 9802, "oldCode", false},
      {"empty repeat", false, "1234", "55", "", 9802, "repeatCode", false},
      {"wrong old code", false, "1235", "55", "55", 9801, "oldCode", true},
      {"codes differ", false, "1234", "55", "56", 9800, "repeatCode", true},
      {"accepted", false, "1234", "987654321", "987654321", 0, nullptr, false},
      {"old code not asked", true, "", "55", "55", 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.calls.clear();
    CChangeAccessCodeDlg dialog(context, 1234, false);
    dialog.SetSkipOldCode(c.skipOld);
    dialog.show();
    const Fields fields = FieldsOf(dialog);
    ASSERT_TRUE(fields.old && fields.fresh && fields.repeat && fields.ok);
    EXPECT_EQ(fields.old->isEnabled(), !c.skipOld);
    EXPECT_FALSE(fields.ok->isEnabled());
    QTest::keyClicks(fields.old, QString::fromLatin1(c.old));
    QTest::keyClicks(fields.fresh, QString::fromLatin1(c.fresh));
    QTest::keyClicks(fields.repeat, QString::fromLatin1(c.repeat));
    ASSERT_TRUE(fields.ok->isEnabled() || (!*c.old && !*c.fresh && !*c.repeat));
    if (c.message)
      messages.ExpectOk({c.message});
    fields.ok->click();
    if (c.message == 0) {
      EXPECT_TRUE(messages.calls.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.NewCode(), QString::fromLatin1(c.fresh).toLong());
      continue;
    }
    ASSERT_EQ(messages.TextIds(), std::vector<UINT>{c.message});
    EXPECT_EQ(messages.calls[0].icon, quarn::shell::MessageIcon::Warning);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.NewCode(), -1);
    QLineEdit* focus = dialog.findChild<QLineEdit*>(QString::fromLatin1(c.focus));
    EXPECT_EQ(dialog.focusWidget(), focus);
    EXPECT_EQ(focus->hasSelectedText() && focus->selectedText() == focus->text(), c.selected);
  }
}

TEST_F(ChangeAccessCodeDlgTest, CodesAreMaskedAndAtMostNineDigits)
{
  CChangeAccessCodeDlg dialog(context, 1, false);
  dialog.show();
  for (QLineEdit* field : {FieldsOf(dialog).old, FieldsOf(dialog).fresh, FieldsOf(dialog).repeat}) {
    QTest::keyClicks(field, QStringLiteral("12345x67890"));
    EXPECT_EQ(field->text(), QStringLiteral("123456789"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  }
}

// A code changed from the pane's link: old code asked, written, stored.
class AccessCodePaneTest : public ParametersPaneTest {
protected:
  // Clicks the link of the parameter's item; script fills the dialog that opens.
  void ClickLink(LONG number, std::function<void(CChangeAccessCodeDlg&)> script)
  {
    WhenModal<CChangeAccessCodeDlg>(std::move(script));
    CProperty* item = pane->ItemOf(number);
    ASSERT_NE(item, nullptr);
    pane->List()->NotifyChanged(item);
    // The code is written, and the reader logged on again with the stored codes, on workers.
    EXPECT_TRUE(Until([this] { return !pane->IsApplying() && !pane->IsLoggingOnAgain(); }));
  }
  static void Type(CChangeAccessCodeDlg& dialog, const char* old, const char* fresh, const char* repeat)
  {
    const Fields fields = FieldsOf(dialog);
    fields.old->setText(QString::fromLatin1(old));
    fields.fresh->setText(QString::fromLatin1(fresh));
    fields.repeat->setText(QString::fromLatin1(repeat));
    fields.ok->click();
  }
  LONG SimCode(bool installer)
  {
    return FromSim<LONG>([installer](quarn::sim::CSimReader& r) { return installer ? r.installerPin : r.userPin; });
  }
  // The codes the store holds for the reader, as a later run reads them.
  static std::pair<LONG, LONG> StoredCodes()
  {
    CReaderInfo stored;
    EXPECT_TRUE(stored.Load(kSerial));
    LONG installer = -1, user = -1;
    stored.GetPassword(llInstaller, installer);
    stored.GetPassword(llUser, user);
    return {installer, user};
  }
};

TEST_F(AccessCodePaneTest, ANewUserCodeIsWrittenAndStoredProtected)
{
  ConnectAndLogOn();
  ActivePane();
  bool wrongOldSeen = false;
  messages.answers = {{MessageAnswer::Ok, 9801}};
  ClickLink(24, [&](CChangeAccessCodeDlg& dialog) {
    EXPECT_FALSE(dialog.SkipsOldCode());   // the reader wants the old code
    Type(dialog, "2222", "5555", "5555");  // wrong old code: the dialog stays
    wrongOldSeen = dialog.isVisible() && messages.TextIds() == std::vector<UINT>{9801};
    Type(dialog, "1111", "5555", "5555");
  });
  EXPECT_TRUE(wrongOldSeen);
  EXPECT_EQ(SimCode(false), 5555);
  EXPECT_EQ(frame.status[quarn::shell::spMain],
            quarn::shell::ResourceString(13108, pane->ItemOf(24)->Name().toStdU16String()));
  EXPECT_EQ(SimCode(true), kInstallerPin);
  EXPECT_EQ(StoredCodes(), Codes(kInstallerPin, 5555));
  // Logged on again with the stored code of the account's level.
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  Reader(kParametersPort, kAddress)->get_IsLoggedOn(&loggedOn);
  EXPECT_EQ(loggedOn, VARIANT_TRUE);
  EXPECT_FALSE(pane->IsModified());
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  // The store never holds the code as text.
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Readers\\3001"));
  BYTE sealed[1024] = {};
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, key.QueryValueSize(u"UserPW", size));
  ASSERT_LE(size, sizeof sealed);
  ASSERT_EQ(ERROR_SUCCESS, key.QueryBinary(u"UserPW", sealed, size));
  EXPECT_FALSE(QByteArray(reinterpret_cast<const char*>(sealed), static_cast<int>(size)).contains("5555"));
}

TEST_F(AccessCodePaneTest, ANewInstallerCodeWithoutTheOldOneWhenTheReaderAllowsIt)
{
  Sim([](quarn::sim::CSimReader& r) { r.readerInformation[1] = 0x03; });
  ConnectAndLogOn();
  ActivePane();
  ClickLink(25, [&](CChangeAccessCodeDlg& dialog) {
    EXPECT_TRUE(dialog.SkipsOldCode());
    Type(dialog, "", "777000", "777000");
  });
  EXPECT_EQ(SimCode(true), 777000);
  EXPECT_EQ(StoredCodes(), Codes(777000, kUserPin));
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  Reader(kParametersPort, kAddress)->get_IsLoggedOn(&loggedOn);
  EXPECT_EQ(loggedOn, VARIANT_TRUE);
}

TEST_F(AccessCodePaneTest, CancelledOrFailedChangesKeepTheStoredCodes)
{
  ConnectAndLogOn();
  ActivePane();
  frame.status.clear();
  ClickLink(24, [](CChangeAccessCodeDlg& dialog) { dialog.reject(); });
  EXPECT_TRUE(pane->IsModified());
  EXPECT_EQ(SimCode(false), kUserPin);

  // The reader answers the write with a failure: the operator hears of it, nothing is stored.
  quarn::sim::SimFault refuse;
  refuse.kind = quarn::sim::SimFault::Result;
  refuse.result = 2;
  refuse.only = qcSetNVP;
  refuse.count = -1;
  bus->InjectFault(kAddress, refuse);
  messages.answers = {MessageAnswer::No};
  ClickLink(24, [](CChangeAccessCodeDlg& dialog) { Type(dialog, "1111", "6666", "6666"); });
  bus->ClearFaults();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9709});
  EXPECT_EQ(StoredCodes(), Codes(kInstallerPin, kUserPin));
  // Neither the cancelled nor the failed change is confirmed.
  EXPECT_NE(frame.status[quarn::shell::spMain],
            quarn::shell::ResourceString(13108, pane->ItemOf(24)->Name().toStdU16String()));
  // The item still holds the reader's code, so the next change checks against it.
  EXPECT_EQ(pane->ItemOf(24)->GetValue().toLongLong(), kUserPin);
}

TEST_F(AccessCodePaneTest, BypassOptionsAreAskedOncePerRecord)
{
  ConnectAndLogOn();
  bus->ClearFrames();
  EXPECT_FALSE(current->HasBypassOptions());
  const auto frames = bus->Frames().size();
  EXPECT_FALSE(current->HasBypassOptions());
  EXPECT_EQ(bus->Frames().size(), frames);
  EXPECT_GT(frames, 0u);
  CReaderInfo none;
  EXPECT_FALSE(none.HasBypassOptions());
}

// A code changed while the serial line is busy: another thread's exchange with the silent
// reader holds the line. The reader's bypass option and the write wait on a worker: the click
// never stands the event loop (the stall watchdog) nor pauses the GUI thread on the clock, and
// the pane's commands and list are off until the write is over.
class AccessCodeLineBusyTest : public AccessCodePaneTest {
protected:
  void TearDown() override
  {
    line.reset();  // the line is free before the pane waits for its worker
    AccessCodePaneTest::TearDown();
  }
  // Holds the line, then clicks the link of the parameter's item, measured by the watchdog;
  // script fills the dialog once it opens.
  void ClickLinkWithTheLineBusy(LONG number, std::function<void(CChangeAccessCodeDlg&)> script)
  {
    ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
    WhenModal<CChangeAccessCodeDlg>(std::move(script));
    CProperty* item = pane->ItemOf(number);
    ASSERT_NE(item, nullptr);
    watchdog->Reset();
    watchdog->Call(QStringLiteral("access code link"), [&] { pane->List()->NotifyChanged(item); });
    EXPECT_TRUE(pane->IsApplying());
    ASSERT_TRUE(line->WaitBehind());
    EXPECT_TRUE(pane->IsApplying());  // waits for the line
    EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcRefresh, 0, 0));
    EXPECT_FALSE(pane->DoCommand(quarn::shell::pcRefresh, {}, 0));
    EXPECT_FALSE(pane->List()->isEnabled());
  }
  bool Done()
  {
    return Until([this] { return pane->WritesRunning() == 0 && !pane->IsApplying() && !pane->IsLoggingOnAgain(); });
  }

  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
};

TEST_F(AccessCodeLineBusyTest, TheNewCodeIsWrittenOnAWorkerAndStoredOnceTheLineIsFree)
{
  struct Case {
    const char* what;
    bool leavePane;  // the operator goes to another pane while the write waits
  } cases[] = {{"pane stays", false}, {"pane left", true}};
  ConnectAndLogOn();
  current->HasBypassOptions();  // known: the dialog opens at once
  LONG code = 5555;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ActivePane();
    const LONG before = SimCode(false);
    const std::string old = std::to_string(before), fresh = std::to_string(code);
    ClickLinkWithTheLineBusy(
        24, [&](CChangeAccessCodeDlg& dialog) { Type(dialog, old.c_str(), fresh.c_str(), fresh.c_str()); });
    EXPECT_EQ(SimCode(false), before);
    if (c.leavePane)
      pane->Deactivate(1);

    line->Release();
    ASSERT_TRUE(Done());
    EXPECT_EQ(SimCode(false), code);
    EXPECT_EQ(StoredCodes(), Codes(kInstallerPin, code));
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    Reader(kParametersPort, kAddress)->get_IsLoggedOn(&loggedOn);
    EXPECT_EQ(loggedOn, VARIANT_TRUE);
    EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
    EXPECT_TRUE(pane->List()->isEnabled());
    EXPECT_EQ(frame.status[quarn::shell::spMain],
              c.leavePane ? quarn::shell::ResourceString(57345)
                          : quarn::shell::ResourceString(13108, pane->ItemOf(24)->Name().toStdU16String()));
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    pane.reset();
    ++code;
  }
}

TEST_F(AccessCodeLineBusyTest, TheDialogOpensOnceTheReaderToldWhetherItNeedsTheOldCode)
{
  Sim([](quarn::sim::CSimReader& r) { r.readerInformation[1] = 0x03; });
  ConnectAndLogOn();
  ActivePane();
  bool opened = false;
  bool skipsOld = false;
  ClickLinkWithTheLineBusy(25, [&](CChangeAccessCodeDlg& dialog) {
    opened = true;
    skipsOld = dialog.SkipsOldCode();
    dialog.reject();
  });
  EXPECT_FALSE(opened);

  line->Release();
  ASSERT_TRUE(Done());
  EXPECT_TRUE(opened);
  EXPECT_TRUE(skipsOld);
  EXPECT_TRUE(current->KnowsBypassOptions());
  EXPECT_TRUE(pane->IsModified());  // a cancelled change, as before
  EXPECT_TRUE(pane->List()->isEnabled());
  EXPECT_EQ(SimCode(true), kInstallerPin);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// Another thread takes the network's lock (as an exchange does) when the write's end is about
// to reach the pane (the first queued call that a worker's own receiver, a plain object of no
// parent or kept by the application, gets while the application is watched), and keeps it,
// waiting at the closed gate of the test's clock, so that the pane stores the code and starts
// the logon with the line held. The lock is free then: taking it is a moment's work.
class HoldAtTheWritesEnd : public QObject {
public:
  // seen: called on the other thread once the test let the line go, before the lock is.
  HoldAtTheWritesEnd(BusyLine& line, CComPtr<_ICommunication> link, std::function<void()> seen)
    : m_line(line), m_link(std::move(link)), m_seen(std::move(seen))
  {
  }
  bool Held() const { return m_held; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::MetaCall && !m_held && watched->metaObject() == &QObject::staticMetaObject &&
        (!watched->parent() || watched->parent() == QCoreApplication::instance())) {
      QCoreApplication::instance()->removeEventFilter(this);
      const CComPtr<_ICommunication> link = m_link;
      m_held = m_line.HoldWith(
          [link, seen = m_seen] {
            link->Lock();
            Sleep(1);  // at the gate until the test lets the line go
            seen();
            link->Unlock();
          },
          false);
      EXPECT_TRUE(m_held);
    }
    return false;
  }

private:
  BusyLine& m_line;
  CComPtr<_ICommunication> m_link;
  std::function<void()> m_seen;
  bool m_held = false;
};

// The new code is stored and the reader logged on again with it while the line is bad: the
// reader does not answer its logon, or another thread's exchange holds the line from the
// moment the write is over. The link is pressed with the keys; the logon waits on a worker:
// the event loop never stands and the GUI thread never pauses on the clock.
TEST_F(AccessCodeLineBusyTest, TheReaderIsLoggedOnAgainWithTheNewCodeOnAWorker)
{
  ConnectAndLogOn();
  current->HasBypassOptions();  // known: the dialog opens at once
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kParametersPort, &network));
  CComPtr<_ICommunication> link;
  ASSERT_EQ(S_OK, network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&link)));
  LONG code = 6100;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "line held" : "reader silent to its logon");
    ActivePane();
    const std::string old = std::to_string(SimCode(false)), fresh = std::to_string(code);
    WhenModal<CChangeAccessCodeDlg>(
        [&](CChangeAccessCodeDlg& dialog) { Type(dialog, old.c_str(), fresh.c_str(), fresh.c_str()); });
    // The link of the user code, chosen in the list and pressed with the space bar.
    int row = 0;
    for (; row < pane->List()->Model()->rowCount(); ++row)
      if (const auto* data = pane->List()->Model()->Row(row);
          data && data->item >= 0 && pane->List()->Model()->Item(data->item) == pane->ItemOf(24))
        break;
    pane->List()->setCurrentIndex(pane->List()->Model()->index(row, 1));
    auto* press = pane->List()->findChild<QPushButton*>(QStringLiteral("propertyLink"));
    ASSERT_NE(press, nullptr);
    if (!held) {
      line->InstallGate();
      quarn::sim::SimFault silence;
      silence.only = qcLogon;
      silence.count = -1;
      bus->InjectFault(kAddress, silence);
    }
    // The reader's commands up to the hold.
    std::vector<int> beforeHold;
    HoldAtTheWritesEnd heldAtEnd(*line, link, [this, &beforeHold] {
      for (const quarn::sim::SimFrameRecord& sent : bus->Frames())
        if (sent.request.frameType == QR9_FRAME_COMMAND)
          beforeHold.push_back(sent.request.code);
    });
    if (held)
      QCoreApplication::instance()->installEventFilter(&heldAtEnd);
    bus->ClearFrames();
    watchdog->Reset();
    QTest::keyClick(press, Qt::Key_Space);
    ASSERT_TRUE(pane->IsApplying());  // the code is written on a worker
    if (held) {
      // The line is taken by another thread's probe when the write's end reaches the pane.
      ASSERT_TRUE(Until([&] { return heldAtEnd.Held(); }));
      EXPECT_FALSE(pane->IsApplying());
      EXPECT_TRUE(pane->IsLoggingOnAgain());
      EXPECT_EQ(StoredCodes(), Codes(kInstallerPin, code));  // stored at once
      ASSERT_TRUE(line->WaitBehind());
      EXPECT_TRUE(pane->IsLoggingOnAgain());  // the logon waits for the line
      line->Release();
    }
    ASSERT_TRUE(Done());
    EXPECT_EQ(SimCode(false), code);
    EXPECT_EQ(StoredCodes(), Codes(kInstallerPin, code));
    EXPECT_EQ(frame.status[quarn::shell::spMain],
              quarn::shell::ResourceString(13108, pane->ItemOf(24)->Name().toStdU16String()));
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    Reader(kParametersPort, kAddress)->get_IsLoggedOn(&loggedOn);
    if (held) {
      EXPECT_EQ(loggedOn, VARIANT_TRUE);
      // The write was over (card reading on again) when the line was taken, and the logon
      // came after.
      EXPECT_EQ(std::count(beforeHold.begin(), beforeHold.end(), int(qcSetRFIDInterfaceMode)), 2);
      EXPECT_EQ(std::count(beforeHold.begin(), beforeHold.end(), int(qcLogon)), 0);
      int logons = 0;
      for (const quarn::sim::SimFrameRecord& sent : bus->Frames())
        logons += sent.request.frameType == QR9_FRAME_COMMAND && sent.request.code == qcLogon;
      EXPECT_GT(logons, 0);
    } else {
      // The logon went to the reader, which did not answer it.
      int logons = 0;
      for (const quarn::sim::SimFrameRecord& sent : bus->Frames())
        logons += sent.request.frameType == QR9_FRAME_COMMAND && sent.request.code == qcLogon;
      EXPECT_GT(logons, 0);
    }
    bus->ClearFaults();
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
    pane.reset();
    ++code;
    // The reader that did not answer its logon is not logged on: an installer logs it on
    // again before the next change (a code is changed only at a logon that may change it).
    VARIANT_BOOL again = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &again));
  }
}

}  // namespace
