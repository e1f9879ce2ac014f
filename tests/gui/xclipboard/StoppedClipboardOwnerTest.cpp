// The assembled program on a real X server while another program holds the clipboard and is
// stopped (SIGSTOP), so that it never answers: the commands' checks of the idle pass (the
// users pane's Paste, a focused text field's Paste) never ask the clipboard; a paste (Edit >
// Paste, or the field's Ctrl+V) asks, is given up after its time and told, and the window runs
// meanwhile (the stall watchdog). Once
// the owner runs again, the same pastes bring its text into the field and its users into the
// reader.
#include "AssembledProgram.h"

#include "gui/panes/PageUsers.h"
#include "gui/shell/base/ClipboardText.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/wizards/ChangeReaderNameDlg.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <vector>

namespace {

using quarn::shell::CommandSource;
using quarn::shell::ID_EDIT_PASTE;

constexpr int kBound = 20000;  // ms: only bounds a hang
constexpr UINT kNoAnswer = 13090;
constexpr std::uint64_t kCard = 777;
const char kUsers[] = "<Quarn FileVersion=\"1.0\"><UserDatabase>"
                      "<User><Name>Vera</Name><CardType>0</CardType><CardNumber>0000000777</CardNumber>"
                      "<Level>0</Level></User></UserDatabase></Quarn>";

class StoppedClipboardOwnerTest : public quarn::test::AssembledProgramTest {
protected:
  void SetUp() override
  {
    AssembledProgramTest::SetUp();
    // As the program's run does: the text fields' paste keys paste without waiting.
    quarn::shell::CClipboardText::TakeFieldPasteKeys(&messages);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "the test needs an X server (xvfb-run)";
  }
  void TearDown() override
  {
    if (owner.state() != QProcess::NotRunning) {
      owner.kill();  // a stopped process is ended too
      owner.waitForFinished(kBound);
    }
    quarn::shell::CClipboardText::TakeFieldPasteKeys(nullptr);
    AssembledProgramTest::TearDown();
  }

  // Another program takes the clipboard with the text; returns once this program saw it.
  void TakeClipboard(const QByteArray& text)
  {
    const QString path = QString::fromStdString((m_root / "clipboard.txt").string());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    bool changed = false;
    const QMetaObject::Connection seen =
      QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&changed](QClipboard::Mode mode) {
        changed = changed || mode == QClipboard::Clipboard;
      });
    owner.start(QStringLiteral(QUARN_CLIPBOARD_OWNER), {path});
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.canReadLine(); }, kBound)) << "the owner did not start";
    EXPECT_EQ(owner.readLine().trimmed(), QByteArray("owned"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed; }, kBound)) << "the change of the clipboard was not seen";
    QObject::disconnect(seen);
  }
  void StopOwner() { ASSERT_EQ(::kill(static_cast<pid_t>(owner.processId()), SIGSTOP), 0); }
  void ContinueOwner() { ASSERT_EQ(::kill(static_cast<pid_t>(owner.processId()), SIGCONT), 0); }

  // The idle pass's check of the commands, as one slice of the GUI thread.
  bool PasteOffered()
  {
    watchdog->Call(QStringLiteral("check the commands"), [this] { mainFrame->UpdateCommandStates(); });
    return mainFrame->Action(ID_EDIT_PASTE)->isEnabled();
  }
  void Paste(const QString& where)
  {
    watchdog->Call(QStringLiteral("paste into ") + where,
                   [this] { mainFrame->Dispatch(ID_EDIT_PASTE, 0, CommandSource::Menu); });
  }
  bool Told(size_t calls)
  {
    return QTest::qWaitFor([&] { return messages.calls.size() >= calls; }, kBound);
  }
  bool ReaderHoldsTheCard()
  {
    for (BYTE address : {1, 2, 3}) {
      const auto users = SimUsers(address);
      if (std::any_of(users.begin(), users.end(), [](const auto& user) { return user.cardID == kCard; }))
        return true;
    }
    return false;
  }

  QProcess owner;
};

TEST_F(StoppedClipboardOwnerTest, TheUsersPaneAndATextFieldNeverWaitForTheOwner)
{
  ASSERT_TRUE(ShowReaderPage());
  ASSERT_TRUE(View().SelectView(4114, -1));
  auto* users = dynamic_cast<quarn::panes::CPageUsers*>(View().ActivePane());
  ASSERT_NE(users, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !users->IsReadPending(); }, kBound));
  users->View()->setFocus();

  TakeClipboard(kUsers);
  StopOwner();
  watchdog->Reset();

  // The users pane: Paste is offered (another program's text may hold users) without asking,
  // at every check; the paste is given up and told, and nothing reaches the reader.
  for (int check = 0; check < 3; ++check)
    EXPECT_TRUE(PasteOffered());
  QTest::qWait(300);  // the idle passes of the event loop check too
  messages.ExpectOk({kNoAnswer});
  Paste(QStringLiteral("the users pane"));
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_FALSE(PasteOffered()) << "a second paste while the first waits";
  ASSERT_TRUE(Told(1));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{kNoAnswer});
  EXPECT_FALSE(ReaderHoldsTheCard());

  // A dialog with a focused text field opened meanwhile: the same.
  CChangeReaderNameDlg dialog(program->Context(), nullptr, mainFrame);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* field = dialog.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  dialog.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, kBound));
  field->setText(QStringLiteral("Gate"));
  for (int check = 0; check < 3; ++check)
    EXPECT_TRUE(PasteOffered());
  QTest::qWait(300);
  messages.ExpectOk({kNoAnswer});
  Paste(QStringLiteral("the name field"));
  ASSERT_TRUE(Told(2));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));
  // The field's own paste key: the same.
  messages.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Ctrl+V in the name field"), [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
  ASSERT_TRUE(Told(3));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));

  // The owner answers again: the field gets its text (as much as the field takes), the pane
  // its users.
  ContinueOwner();
  field->end(false);
  Paste(QStringLiteral("the name field"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() != QStringLiteral("Gate"); }, kBound));
  EXPECT_EQ(field->text(),
            (QStringLiteral("Gate") + QString::fromLatin1(kUsers)).left(CChangeReaderNameDlg::kMaxNameChars));
  dialog.close();
  users->View()->activateWindow();
  users->View()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == users->View(); }, kBound));
  Paste(QStringLiteral("the users pane"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ReaderHoldsTheCard(); }, kBound));
  EXPECT_EQ(messages.calls.size(), 3u);
  watchdog->Check();
}

}  // namespace
