#include "FieldClipboard.h"

#include "BaseTextIds.h"
#include "ClipboardText.h"
#include "CommandIds.h"
#include "ResourceText.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <type_traits>
#include <utility>

namespace quarn::shell {

namespace {

// The main menu's resource, whose Edit entries name the same commands.
constexpr UINT kMainMenuResource = 100;

// Which steps a spin box can take now, which Qt keeps to its subclasses.
struct SpinBoxSteps : QAbstractSpinBox {
  static StepEnabled Of(const QAbstractSpinBox* spin) { return (spin->*&SpinBoxSteps::stepEnabled)(); }
};

// An entry's text: the language module's (ours, when not null), else Qt's translation of its
// own entry; with the key's shortcut after a tab unless the text names one.
QString EntryText(const QString& ours, const char* qtContext, const char* qtText,
                  QKeySequence::StandardKey key = QKeySequence::UnknownKey)
{
  QString text = ours.isEmpty() ? QCoreApplication::translate(qtContext, qtText) : ours;
  if (key != QKeySequence::UnknownKey && !text.contains(u'\t')) {
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    if (!shortcut.isEmpty())
      text += u'\t' + shortcut;
  }
  return text;
}

QString MenuEntry(UINT entry)
{
  return ResourceTableText(u"MENU", kMainMenuResource, entry);
}

QAction* AddEntry(QMenu* menu, const char* name, const QString& text, bool enabled, std::function<void()> run)
{
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::fromLatin1(name));
  action->setEnabled(enabled);
  QObject::connect(action, &QAction::triggered, menu, std::move(run));
  return action;
}

// What a field offers, the same for a line edit and the two text edits.
struct FieldState {
  bool undo = false;
  bool redo = false;
  bool selection = false;     // a selection that may be cut or copied
  bool anySelection = false;  // a selection that may be deleted
  bool selectAll = false;     // text that is not all selected
};

template <class Edit>
FieldState TextEditState(const Edit* edit)
{
  FieldState state;
  state.undo = edit->document()->isUndoAvailable();
  state.redo = edit->document()->isRedoAvailable();
  state.anySelection = edit->textCursor().hasSelection();
  state.selection = state.anySelection;
  state.selectAll = !edit->document()->isEmpty();
  return state;
}

// The field whose context menu this event asks for: a text edit's comes to its viewport; a
// field with a menu policy of its own (none, custom, its actions) keeps it.
QWidget* MenuField(QWidget* widget)
{
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
    widget = area;
  if (widget->contextMenuPolicy() != Qt::DefaultContextMenu || !CClipboardText::IsWritableField(widget))
    return nullptr;
  return widget;
}

}  // namespace

CFieldClipboard::CFieldClipboard(QObject* parent, IMessageBoxService* messages) : QObject(parent), m_messages(messages)
{
}

namespace {
const char kFilterName[] = "quarnFieldClipboard";
}  // namespace

CFieldClipboard* CFieldClipboard::Installed()
{
  QCoreApplication* application = QCoreApplication::instance();
  return application ? static_cast<CFieldClipboard*>(application->findChild<QObject*>(QString::fromLatin1(kFilterName),
                                                                                      Qt::FindDirectChildrenOnly))
                     : nullptr;
}

void CFieldClipboard::Install(IMessageBoxService* messages)
{
  QCoreApplication* application = QCoreApplication::instance();
  if (!application)
    return;
  if (CFieldClipboard* filter = Installed()) {
    filter->m_messages = messages;
    return;
  }
  auto* filter = new CFieldClipboard(application, messages);
  filter->setObjectName(QString::fromLatin1(kFilterName));
  application->installEventFilter(filter);
}

void CFieldClipboard::Withdraw(const IMessageBoxService* messages)
{
  if (CFieldClipboard* filter = Installed(); filter && messages && filter->m_messages == messages)
    filter->m_messages = nullptr;
}

QMenu* CFieldClipboard::MakeMenu(QWidget* field, IMessageBoxService* messages)
{
  if (!CClipboardText::IsWritableField(field))
    return nullptr;
  auto* spin = qobject_cast<QAbstractSpinBox*>(field);
  QWidget* text = CClipboardText::TextFieldOf(field);
  auto* line = qobject_cast<QLineEdit*>(text);
  auto* rich = qobject_cast<QTextEdit*>(text);
  auto* plain = qobject_cast<QPlainTextEdit*>(text);
  FieldState state;
  const char* context = "QWidgetTextControl";
  if (line) {
    context = "QLineEdit";
    state.undo = line->isUndoAvailable();
    state.redo = line->isRedoAvailable();
    state.anySelection = line->hasSelectedText();
    state.selection = state.anySelection && line->echoMode() == QLineEdit::Normal;
    state.selectAll = !line->text().isEmpty() && line->selectedText().size() < line->text().size();
  } else if (rich) {
    state = TextEditState(rich);
  } else if (plain) {
    state = TextEditState(plain);
  } else {
    return nullptr;
  }
  const QPointer<QWidget> target(text);
  const QPointer<QWidget> whole(field);
  // Runs an edit's own operation on the field, if it is still there.
  auto on = [target](auto operation) {
    return [target, operation] {
      if (auto* edit = qobject_cast<QLineEdit*>(target.data()))
        operation(edit);
      else if (auto* richEdit = qobject_cast<QTextEdit*>(target.data()))
        operation(richEdit);
      else if (auto* plainEdit = qobject_cast<QPlainTextEdit*>(target.data()))
        operation(plainEdit);
    };
  };

  auto* menu = new QMenu(field);
  menu->setObjectName(QStringLiteral("quarnFieldMenu"));
  AddEntry(menu, "undo", EntryText(QString(), context, "&Undo", QKeySequence::Undo), state.undo,
           on([](auto* edit) { edit->undo(); }));
  AddEntry(menu, "redo", EntryText(QString(), context, "&Redo", QKeySequence::Redo), state.redo,
           on([](auto* edit) { edit->redo(); }));
  menu->addSeparator();
  AddEntry(menu, "cut", EntryText(MenuEntry(ID_EDIT_CUT), context, "Cu&t", QKeySequence::Cut), state.selection,
           on([](auto* edit) { edit->cut(); }));
  AddEntry(menu, "copy", EntryText(MenuEntry(ID_EDIT_COPY), context, "&Copy", QKeySequence::Copy), state.selection,
           on([](auto* edit) { edit->copy(); }));
  const CClipboardText* clipboard = CClipboardText::Instance();
  AddEntry(menu, "paste", EntryText(MenuEntry(ID_EDIT_PASTE), context, "&Paste", QKeySequence::Paste),
           clipboard && clipboard->MayHoldText(), [whole, messages] {
             if (CClipboardText* reader = CClipboardText::Instance(); reader && whole)
               reader->PasteInto(whole, messages);
           });
  AddEntry(menu, "delete", EntryText(MenuEntry(ID_DELETE), context, "Delete"), state.anySelection, on([](auto* edit) {
             if constexpr (std::is_same_v<decltype(edit), QLineEdit*>)
               edit->del();
             else
               edit->textCursor().removeSelectedText();
           }));
  menu->addSeparator();
  const QPointer<QAbstractSpinBox> spinBox(spin);
  AddEntry(menu, "selectAll",
           EntryText(ResourceString(text::kMenuSelectAll), spin ? "QAbstractSpinBox" : context,
                     spin ? "&Select All" : "Select All", QKeySequence::SelectAll),
           state.selectAll, [spinBox, select = on([](auto* edit) { edit->selectAll(); })] {
             // A spin field selects its value only, without prefix or suffix.
             if (spinBox)
               spinBox->selectAll();
             else
               select();
           });
  if (spin) {
    const QAbstractSpinBox::StepEnabled steps = SpinBoxSteps::Of(spin);
    menu->addSeparator();
    AddEntry(menu, "stepUp", EntryText(QString(), "QAbstractSpinBox", "&Step up"),
             steps.testFlag(QAbstractSpinBox::StepUpEnabled), [spinBox] {
               if (spinBox)
                 spinBox->stepUp();
             });
    AddEntry(menu, "stepDown", EntryText(QString(), "QAbstractSpinBox", "Step &down"),
             steps.testFlag(QAbstractSpinBox::StepDownEnabled), [spinBox] {
               if (spinBox)
                 spinBox->stepDown();
             });
  }
  return menu;
}

bool CFieldClipboard::eventFilter(QObject* watched, QEvent* event)
{
  if (!watched->isWidgetType())
    return false;
  auto* widget = static_cast<QWidget*>(watched);
  switch (event->type()) {
  case QEvent::KeyPress:
    return PasteKey(widget, static_cast<QKeyEvent*>(event));
  case QEvent::ContextMenu:
    return ContextMenu(widget, static_cast<QContextMenuEvent*>(event));
  case QEvent::MouseButtonRelease:
    return MiddleClick(widget, static_cast<QMouseEvent*>(event));
  default:
    return false;
  }
}

bool CFieldClipboard::PasteKey(QWidget* widget, QKeyEvent* key)
{
  // A spin or date field's key reaches its line edit from the field's own handler, past
  // this filter: the field itself is taken here.
  if (!key->matches(QKeySequence::Paste) || !CClipboardText::IsWritableField(widget))
    return false;
  CClipboardText* clipboard = CClipboardText::Instance();
  return clipboard && clipboard->PasteInto(widget, m_messages);
}

bool CFieldClipboard::ContextMenu(QWidget* widget, QContextMenuEvent* event)
{
  QWidget* field = MenuField(widget);
  if (!field)
    return false;
  QMenu* menu = MakeMenu(field, m_messages);
  if (!menu)
    return false;
  // Shown without a local event loop; it goes when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
  return true;
}

bool CFieldClipboard::MiddleClick(QWidget* widget, QMouseEvent* mouse)
{
  if (mouse->button() != Qt::MiddleButton)
    return false;
  const QClipboard* system = QGuiApplication::clipboard();
  CClipboardText* clipboard = CClipboardText::Instance();
  if (!system || !system->supportsSelection() || !clipboard)
    return false;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    if (line->isReadOnly())
      return false;
    // As the line's own: the press put the cursor where the click was; the selection goes.
    line->deselect();
    return clipboard->PasteInto(line, m_messages, CClipboardText::Source::Selection);
  }
  // A text edit's click comes to its viewport; the text goes where the click was.
  auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
  if (!area || area->viewport() != widget || !CClipboardText::IsWritableField(area))
    return false;
  const QPoint at = mouse->position().toPoint();
  if (auto* rich = qobject_cast<QTextEdit*>(area))
    rich->setTextCursor(rich->cursorForPosition(at));
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(area))
    plain->setTextCursor(plain->cursorForPosition(at));
  else
    return false;
  return clipboard->PasteInto(area, m_messages, CClipboardText::Source::Selection);
}

}  // namespace quarn::shell
