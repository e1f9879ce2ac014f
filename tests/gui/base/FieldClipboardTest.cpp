// The text fields' own context menu: Qt's entries with the language module's texts where it
// has them, Paste offered from what the program knows (never by asking the clipboard) and
// pasting through CClipboardText, spin and date fields included; a right-click through the
// application gets it wherever a field takes text, and only there. (The X clipboard roads, a
// stopped owner included, are in tests/gui/xclipboard.)
#include "ClipboardText.h"
#include "EnglishTexts.h"
#include "EventLoopWaits.h"
#include "FakeServices.h"
#include "FieldClipboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::shell::CClipboardText;
using quarn::shell::CFieldClipboard;

QStringList Names(const QMenu& menu)
{
  QStringList names;
  for (const QAction* action : menu.actions())
    names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  return names;
}

QStringList Enabled(const QMenu& menu)
{
  QStringList names;
  for (const QAction* action : menu.actions())
    if (!action->isSeparator() && action->isEnabled())
      names << action->objectName();
  return names;
}

QAction* Entry(const QMenu& menu, const char* name)
{
  return menu.findChild<QAction*>(QString::fromLatin1(name));
}

class FieldClipboardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(texts.Loaded());
    // Text of another program, as far as the program knows: it may hold text.
    QGuiApplication::clipboard()->setText(QStringLiteral("elsewhere"));
  }

  quarn::test::EnglishTexts texts;
  quarn::test::FakeMessageBox messages;
};

TEST_F(FieldClipboardTest, EachFieldGetsQtsEntriesEnabledByItsStateAndTheModulesTexts)
{
  const QStringList edits = {"undo", "redo", "-", "cut", "copy", "paste", "delete", "-", "selectAll"};
  const QStringList spins = edits + QStringList{"-", "stepUp", "stepDown"};
  struct Case {
    const char* field;
    std::function<QWidget*()> make;
    QStringList names;
    QStringList enabled;
  } cases[] = {
      {"empty line", [] { return new QLineEdit; }, edits, {"paste"}},
      {"line with a selection",
       [] {
         auto* line = new QLineEdit(QStringLiteral("Front door"));
         line->setSelection(0, 5);
         return line;
       },
       edits,
       {"cut", "copy", "paste", "delete", "selectAll"}},
      {"line typed into, all selected",
       [] {
         auto* line = new QLineEdit;
         QTest::keyClicks(line, QStringLiteral("Gate"));
         line->selectAll();
         return line;
       },
       edits,
       {"undo", "cut", "copy", "paste", "delete"}},
      {"password line with a selection",  // its text is never copied out
       [] {
         auto* line = new QLineEdit(QStringLiteral("secret"));
         line->setEchoMode(QLineEdit::Password);
         line->selectAll();
         return line;
       },
       edits,
       {"paste", "delete"}},
      {"text edit with text", [] { return new QTextEdit(QStringLiteral("Note")); }, edits, {"paste", "selectAll"}},
      {"plain text edit with a selection",
       [] {
         auto* plain = new QPlainTextEdit(QStringLiteral("Note"));
         plain->selectAll();
         return plain;
       },
       edits,
       {"cut", "copy", "paste", "delete", "selectAll"}},
      {"spin field at its top",
       [] {
         auto* spin = new QSpinBox;
         spin->setRange(0, 255);
         spin->setValue(255);
         return spin;
       },
       spins,
       {"paste", "selectAll", "stepDown"}},
      {"date field",
       [] { return new QDateEdit(QDate(2024, 5, 6)); },
       spins,
       {"paste", "selectAll", "stepUp", "stepDown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::unique_ptr<QWidget> field(c.make());
    std::unique_ptr<QMenu> menu(CFieldClipboard::MakeMenu(field.get(), &messages));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Names(*menu), c.names);
    EXPECT_EQ(Enabled(*menu), c.enabled);
  }

  // The language module's texts where it has them (the main menu's Edit entries, its Select
  // All), Qt's translated ones for the rest.
  QLineEdit line;
  std::unique_ptr<QMenu> menu(CFieldClipboard::MakeMenu(&line, &messages));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Entry(*menu, "cut")->text(), QStringLiteral("Cu&t\tCtrl+X"));
  EXPECT_EQ(Entry(*menu, "paste")->text(), QStringLiteral("&Paste\tCtrl+V"));
  EXPECT_EQ(Entry(*menu, "delete")->text(), QStringLiteral("&Delete\tDel"));
  EXPECT_EQ(Entry(*menu, "selectAll")->text(),
            QStringLiteral("Select All\t") + QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
  EXPECT_EQ(Entry(*menu, "undo")->text(), QCoreApplication::translate("QLineEdit", "&Undo") + u'\t' +
                                              QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText));

  // A field that takes no text has none of it.
  QLineEdit readOnly;
  readOnly.setReadOnly(true);
  QSpinBox readOnlySpin;
  readOnlySpin.setReadOnly(true);
  EXPECT_EQ(CFieldClipboard::MakeMenu(&readOnly, &messages), nullptr);
  EXPECT_EQ(CFieldClipboard::MakeMenu(&readOnlySpin, &messages), nullptr);
}

TEST_F(FieldClipboardTest, PasteIsOfferedFromWhatTheProgramKnowsAndPastesIntoTheField)
{
  CClipboardText* clipboard = CClipboardText::Instance();
  ASSERT_NE(clipboard, nullptr);
  QLineEdit line(QStringLiteral("door"));
  line.setCursorPosition(0);

  // The program emptied the clipboard itself: nothing to paste.
  ASSERT_TRUE(clipboard->Place(QString()));
  std::unique_ptr<QMenu> menu(CFieldClipboard::MakeMenu(&line, &messages));
  EXPECT_FALSE(Entry(*menu, "paste")->isEnabled());

  // Another program's text, unknown until pasted, is offered; Paste puts it in.
  QGuiApplication::clipboard()->setText(QStringLiteral("Front "));
  menu.reset(CFieldClipboard::MakeMenu(&line, &messages));
  ASSERT_TRUE(Entry(*menu, "paste")->isEnabled());
  Entry(*menu, "paste")->trigger();
  EXPECT_EQ(line.text(), QStringLiteral("Front door"));

  // A date field: its text replaced by the pasted date, a step taken, its value selected.
  QDateEdit date(QDate(2024, 5, 6));
  date.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  ASSERT_TRUE(clipboard->Place(QStringLiteral("2025-01-30")));
  menu.reset(CFieldClipboard::MakeMenu(&date, &messages));
  Entry(*menu, "selectAll")->trigger();
  Entry(*menu, "paste")->trigger();
  EXPECT_EQ(date.date(), QDate(2025, 1, 30));
  menu.reset(CFieldClipboard::MakeMenu(&date, &messages));
  Entry(*menu, "stepUp")->trigger();
  EXPECT_GT(date.date(), QDate(2025, 1, 30));

  // The field gone before its entry is chosen: nothing happens.
  auto* gone = new QLineEdit;
  menu.reset(CFieldClipboard::MakeMenu(gone, &messages));
  QAction* paste = Entry(*menu, "paste");
  menu->setParent(nullptr);
  delete gone;
  paste->trigger();
  EXPECT_TRUE(messages.calls.empty());
}

// A paste through the program is an undo step of its own, as the field's own paste is: Undo
// takes the pasted text out and leaves what was typed before it. The second reading is the
// field's own paste of the same text (the process's clipboard on the offscreen platform) in a
// twin field, undone the same way. A line, a text and a plain text field, with and without a
// selection replaced.
TEST_F(FieldClipboardTest, UndoAfterAPasteTakesOutThePastedTextOnly)
{
  CClipboardText* clipboard = CClipboardText::Instance();
  ASSERT_NE(clipboard, nullptr);
  ASSERT_TRUE(clipboard->Place(QStringLiteral("Hall")));
  using Make = std::function<QWidget*()>;
  const std::pair<const char*, Make> kinds[] = {{"line", [] { return new QLineEdit; }},
                                                {"text", [] { return new QTextEdit; }},
                                                {"plain text", [] { return new QPlainTextEdit; }}};
  const auto textOf = [](QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
      return line->text();
    if (auto* rich = qobject_cast<QTextEdit*>(field))
      return rich->toPlainText();
    return static_cast<QPlainTextEdit*>(field)->toPlainText();
  };
  const auto ownPaste = [](QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
      line->paste();
    else if (auto* rich = qobject_cast<QTextEdit*>(field))
      rich->paste();
    else
      static_cast<QPlainTextEdit*>(field)->paste();
  };
  for (const auto& [kind, make] : kinds)
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (selected ? ", a selection replaced" : ""));
      std::unique_ptr<QWidget> helped(make()), own(make());
      std::vector<QString> seen[2];
      for (QWidget* field : {helped.get(), own.get()}) {
        std::vector<QString>& texts = seen[field == own.get()];
        QTest::keyClicks(field, QStringLiteral("Gate "));
        if (selected)
          QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);  // the space
        if (field == own.get()) {
          ownPaste(field);
        } else {
          ASSERT_TRUE(clipboard->PasteInto(field, &messages));
          quarn::test::RunPostedEvents();
        }
        texts.push_back(textOf(field));
        QTest::keyClicks(field, QStringLiteral("s"));
        for (int undo = 0; undo < 3; ++undo) {
          QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
          texts.push_back(textOf(field));
        }
      }
      EXPECT_EQ(seen[0].front(), selected ? QStringLiteral("GateHall") : QStringLiteral("Gate Hall"));
      EXPECT_EQ(seen[0], seen[1]) << "undone as the field's own paste";
      EXPECT_TRUE(std::find(seen[0].begin(), seen[0].end(), QStringLiteral("Gate ")) != seen[0].end())
          << "the text typed before the paste stays when the paste is undone";
    }
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(FieldClipboardTest, ARightClickGetsTheProgramsMenuWhereverAFieldTakesText)
{
  CFieldClipboard::Install(&messages);
  // The menu a context-menu event opens; Qt's own is closed as soon as it is up.
  auto menuOf = [](QWidget* target) {
    QString seen;
    QTimer::singleShot(0, [&seen] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        seen = popup->objectName();
        popup->close();
      }
    });
    const QPoint at(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &click);
    EXPECT_TRUE(quarn::test::RunPostedEvents());
    if (QWidget* popup = QApplication::activePopupWidget()) {
      seen = popup->objectName();
      popup->close();
    }
    return seen;
  };
  const QString ours = QStringLiteral("quarnFieldMenu");

  QWidget window;
  auto* line = new QLineEdit(&window);
  auto* text = new QTextEdit(&window);
  auto* date = new QDateEdit(&window);
  auto* readOnly = new QLineEdit(QStringLiteral("fixed"), &window);
  readOnly->setReadOnly(true);
  auto* custom = new QLineEdit(&window);
  custom->setContextMenuPolicy(Qt::CustomContextMenu);
  int customAsked = 0;
  QObject::connect(custom, &QWidget::customContextMenuRequested, [&customAsked] { ++customAsked; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(menuOf(line), ours);
  EXPECT_EQ(menuOf(text->viewport()), ours);  // a text edit's click comes to its viewport
  // A date field's line edit passes the click to the field.
  EXPECT_EQ(menuOf(date->findChild<QLineEdit*>()), ours);
  EXPECT_NE(menuOf(readOnly), ours);  // Qt's, which offers no paste
  EXPECT_EQ(menuOf(custom), QString());
  EXPECT_EQ(customAsked, 1);
  CFieldClipboard::Install(nullptr);
}

}  // namespace
