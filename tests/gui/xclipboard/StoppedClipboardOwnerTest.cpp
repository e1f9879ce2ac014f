// The assembled program on a real X server while another program holds the clipboard and the
// X selection and is stopped (SIGSTOP), so that it never answers: the commands' checks of the
// idle pass (the users pane's Paste, a focused text field's Paste) never ask the clipboard; a
// paste (Edit > Paste, a field's Ctrl+V, a date field's Ctrl+V, Paste of a field's context
// menu, a middle-click of the selection) asks, is given up after its time and told, and the
// window runs meanwhile (the stall watchdog). A paste given up has ended its helper before it
// is told, however long the operator leaves that box open. Once the owner runs again, the same
// pastes bring its text into the fields and its users into the reader.
#include "AssembledProgram.h"
#include "MessageBoxAction.h"

#include "gui/panes/PageUsers.h"
#include "gui/shell/base/ClipboardText.h"
#include "gui/shell/base/FieldClipboard.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/wizards/ChangeReaderNameDlg.h"
#include "gui/wizards/ReaderTimeDlg.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateEdit>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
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
constexpr UINT kSelectionNoAnswer = 13093;
constexpr UINT kNoText = 13094;
constexpr std::uint64_t kCard = 777;
const char kUsers[] =
    "<Quarn FileVersion=\"1.0\"><UserDatabase>"
    "<User><Name>Vera</Name><CardType>0</CardType><CardNumber>0000000777</CardNumber>"
    "<Level>0</Level></User></UserDatabase></Quarn>";

using quarn::shell::CClipboardText;
using quarn::shell::CFieldClipboard;

// Whether no helper the clipboard started still runs.
bool HelpersEnded()
{
  const auto helpers = CClipboardText::Instance()->findChildren<QProcess*>();
  return std::none_of(helpers.begin(), helpers.end(),
                      [](const QProcess* helper) { return helper->state() != QProcess::NotRunning; });
}

class StoppedClipboardOwnerTest : public quarn::test::AssembledProgramTest {
protected:
  void SetUp() override
  {
    AssembledProgramTest::SetUp();
    // As the program's run does: the text fields' clipboard goes through the helper.
    CFieldClipboard::Install(&messages);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "the test needs an X server (xvfb-run)";
  }
  void TearDown() override
  {
    if (owner.state() != QProcess::NotRunning) {
      owner.kill();  // a stopped process is ended too
      owner.waitForFinished(kBound);
    }
    CFieldClipboard::Install(nullptr);
    CClipboardText::SetAnswerMs(CClipboardText::kAnswerMs);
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
    const QMetaObject::Connection seen = QObject::connect(
        QGuiApplication::clipboard(), &QClipboard::changed,
        [&changed](QClipboard::Mode mode) { changed = changed || mode == QClipboard::Clipboard; });
    owner.start(QStringLiteral(QUARN_CLIPBOARD_OWNER), {path});
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.canReadLine(); }, kBound)) << "the owner did not start";
    EXPECT_EQ(owner.readLine().trimmed(), QByteArray("owned"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed; }, kBound)) << "the change of the clipboard was not seen";
    QObject::disconnect(seen);
  }
  // A stopped owner never answers: a read is given up after the program's own time. One that
  // goes on answers: its reads are given only the hang bound, so that a helper slow to start
  // on a loaded machine is not taken for an owner that does not answer.
  void StopOwner()
  {
    CClipboardText::SetAnswerMs(CClipboardText::kAnswerMs);
    ASSERT_EQ(::kill(static_cast<pid_t>(owner.processId()), SIGSTOP), 0);
  }
  void ContinueOwner()
  {
    ASSERT_EQ(::kill(static_cast<pid_t>(owner.processId()), SIGCONT), 0);
    CClipboardText::SetAnswerMs(kBound);
  }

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
  // Runs the event loop as the program's own loop runs (it goes idle between events, where
  // the idle passes run) until `passes` idle passes have set the commands' states: each finds
  // Paste disabled by the test and offers it again. Real time bounds only a hang.
  bool IdlePassesOfferPaste(int passes)
  {
    QAction* paste = mainFrame->Action(ID_EDIT_PASTE);
    for (int pass = 0; pass < passes; ++pass) {
      paste->setEnabled(false);
      QEventLoop loop;
      QObject::connect(paste, &QAction::changed, &loop, [&] {
        if (paste->isEnabled())
          loop.quit();
      });
      QTimer::singleShot(kBound, &loop, &QEventLoop::quit);
      loop.exec();
      if (!paste->isEnabled())
        return false;
    }
    return true;
  }
  bool Told(size_t calls, const quarn::test::FakeMessageBox& box)
  {
    return QTest::qWaitFor([&] { return box.calls.size() >= calls; }, kBound);
  }
  bool Told(size_t calls) { return Told(calls, messages); }
  // A dialog of the program with a focused text field holding text.
  QLineEdit* FocusNameField(CChangeReaderNameDlg& dialog, const QString& text)
  {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
      return nullptr;
    auto* field = dialog.findChild<QLineEdit*>();
    if (!field)
      return nullptr;
    dialog.activateWindow();
    field->setFocus();
    if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, kBound))
      return nullptr;
    field->setText(text);
    return field;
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
  EXPECT_TRUE(IdlePassesOfferPaste(3));  // the idle passes of the event loop check too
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
  EXPECT_TRUE(IdlePassesOfferPaste(3));
  messages.ExpectOk({kNoAnswer});
  Paste(QStringLiteral("the name field"));
  ASSERT_TRUE(Told(2));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));
  // The field's own paste key: the same.
  messages.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Ctrl+V in the name field"),
                 [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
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

TEST_F(StoppedClipboardOwnerTest, AGivenUpPasteHasEndedItsHelperBeforeItIsToldHoweverLongTheBoxStaysOpen)
{
  quarn::test::FakeMessageBox box;
  quarn::test::MessageBoxAction lingering(box);
  CFieldClipboard::Install(&lingering);
  CChangeReaderNameDlg dialog(program->Context(), nullptr, mainFrame);
  QLineEdit* field = FocusNameField(dialog, QStringLiteral("Gate"));
  ASSERT_NE(field, nullptr);
  TakeClipboard("Hall");
  StopOwner();
  watchdog->Reset();

  // The box stays open, its own event loop running, until the helper has ended and a while
  // longer: a helper left to end by itself (the owner never answers) would keep it open for
  // its own time-out, and whatever touched the helper after the box would touch freed memory.
  bool endedAtOpening = false;
  bool endedWhileOpen = false;
  lingering.While(kNoAnswer, [&] {
    endedAtOpening = HelpersEnded();
    QEventLoop open;
    QTimer poll;
    int turns = 0;
    QObject::connect(&poll, &QTimer::timeout, &open, [&] {
      endedWhileOpen = HelpersEnded();
      if (endedWhileOpen && ++turns >= 5)
        open.quit();
    });
    QTimer::singleShot(kBound, &open, &QEventLoop::quit);
    poll.start(50);
    open.exec();
  });
  box.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Ctrl+V in the name field"),
                 [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
  ASSERT_TRUE(Told(1, box));
  EXPECT_TRUE(endedAtOpening) << "the helper was still running when the paste was told";
  EXPECT_TRUE(endedWhileOpen);
  EXPECT_EQ(CClipboardText::Instance()->HelpersRunning(), 0);
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));

  // The clipboard is read as before once the owner answers.
  ContinueOwner();
  field->end(false);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("GateHall"); }, kBound));
  EXPECT_EQ(box.calls.size(), 1u);
  watchdog->Check();
}

// After a paste given up on a stopped owner, the operator ends that owner: its text is gone with
// it, and the next paste says so rather than pasting nothing without a word. Another program
// that copies then is pasted from. While a paste waits for the owner the busy cursor shows.
TEST_F(StoppedClipboardOwnerTest, APasteAfterAGivenUpPasteBringsTheTextOrTellsWhyNot)
{
  CChangeReaderNameDlg dialog(program->Context(), nullptr, mainFrame);
  QLineEdit* field = FocusNameField(dialog, QStringLiteral("Gate"));
  ASSERT_NE(field, nullptr);
  TakeClipboard("Office");
  StopOwner();
  watchdog->Reset();

  messages.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Ctrl+V in the name field"),
                 [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "the paste under way is shown";
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  ASSERT_TRUE(Told(1));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // The hung owner is ended: nobody holds the clipboard any more.
  owner.kill();
  ASSERT_TRUE(owner.waitForFinished(kBound));
  CClipboardText::SetAnswerMs(kBound);
  messages.ExpectOk({kNoText});
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(Told(2));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{kNoAnswer, kNoText}));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));

  // Another program copies: its text is pasted.
  TakeClipboard("Hall");
  field->end(false);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("GateHall"); }, kBound));
  EXPECT_EQ(messages.calls.size(), 2u);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  watchdog->Check();
}

TEST_F(StoppedClipboardOwnerTest, AFieldsMenuADateFieldsKeysAndAMiddleClickNeverWaitForTheOwner)
{
  CReaderTimeDlg clock(program->Context(), mainFrame);
  clock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
  auto* other = clock.findChild<QRadioButton*>(QStringLiteral("otherTime"));
  auto* date = clock.findChild<QDateEdit*>(QStringLiteral("datePicker"));
  ASSERT_TRUE(other && date);
  other->click();
  ASSERT_TRUE(date->isEnabled());
  // The owner's text is a date as the field shows it.
  const QDate before = date->date();
  const QDate pasted = before.addDays(40);
  date->setDate(pasted);
  const QString text = date->text();
  date->setDate(before);
  CChangeReaderNameDlg dialog(program->Context(), nullptr, mainFrame);
  QLineEdit* field = FocusNameField(dialog, QStringLiteral("Gate"));
  ASSERT_NE(field, nullptr);
  TakeClipboard(text.toUtf8());
  StopOwner();
  watchdog->Reset();

  // A right-click in a text field: the program's own menu, Paste offered without asking.
  auto openMenu = [&] {
    const QPoint at(4, field->height() / 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    watchdog->Call(QStringLiteral("right-click in the name field"), [&] { QApplication::sendEvent(field, &click); });
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->objectName() == QStringLiteral("quarnFieldMenu") ? menu : nullptr;
  };
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  QAction* paste = menu->findChild<QAction*>(QStringLiteral("paste"));
  ASSERT_NE(paste, nullptr);
  EXPECT_TRUE(paste->isEnabled());
  messages.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Paste of the field's menu"), [&] { paste->trigger(); });
  menu->close();
  ASSERT_TRUE(Told(1));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));

  // Ctrl+V in the date field, which Qt's spin box hands to its line edit itself.
  clock.activateWindow();
  date->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == date; }, kBound));
  date->selectAll();
  messages.ExpectOk({kNoAnswer});
  watchdog->Call(QStringLiteral("Ctrl+V in the date field"),
                 [&] { QTest::keyClick(date, Qt::Key_V, Qt::ControlModifier); });
  ASSERT_TRUE(Told(2));
  EXPECT_EQ(date->date(), before);

  // A middle-click pastes the X selection, which the stopped owner holds too.
  const QPoint start(2, field->height() / 2);
  messages.ExpectOk({kSelectionNoAnswer});
  watchdog->Call(QStringLiteral("middle-click in the name field"),
                 [&] { QTest::mouseClick(field, Qt::MiddleButton, Qt::NoModifier, start); });
  ASSERT_TRUE(Told(3));
  EXPECT_EQ(field->text(), QStringLiteral("Gate"));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{kNoAnswer, kNoAnswer, kSelectionNoAnswer}));

  // The owner answers: every road brings its text.
  ContinueOwner();
  date->selectAll();
  QTest::keyClick(date, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return date->date() == pasted; }, kBound)) << date->text().toStdString();
  dialog.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, kBound));
  QTest::mouseClick(field, Qt::MiddleButton, Qt::NoModifier, start);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text().contains(text); }, kBound)) << field->text().toStdString();
  field->setText(QStringLiteral("Gate"));
  field->end(false);
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  menu->findChild<QAction*>(QStringLiteral("paste"))->trigger();
  menu->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("Gate") + text; }, kBound));
  EXPECT_EQ(messages.calls.size(), 3u);
  watchdog->Check();
}


}  // namespace
