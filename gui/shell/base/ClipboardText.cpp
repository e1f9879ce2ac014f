#include "ClipboardText.h"
#include "BaseTextIds.h"
#include "MessageBoxService.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <utility>

namespace quarn::shell {

namespace {

QString& HelperPath()
{
  static QString path;
  return path;
}

int& AnswerMs()
{
  static int milliseconds = CClipboardText::kAnswerMs;
  return milliseconds;
}

// The helper's exit code when the clipboard holds no text.
constexpr int kHelperNoText = 3;

// A spin box's line edit, which Qt keeps to its subclasses.
struct SpinBoxEdit : QAbstractSpinBox {
  static QLineEdit* Of(const QAbstractSpinBox* spin) { return (spin->*&SpinBoxEdit::lineEdit)(); }
};

// Ends the line's undo step: the line closes its step when its cursor moves, so the cursor goes
// a place aside and back (its selection kept). The text typed before a paste and after it are
// thus steps of their own.
void CloseUndoStep(QLineEdit* line)
{
  const int cursor = line->cursorPosition();
  const int length = static_cast<int>(line->text().size());
  const int aside = cursor > 0 ? cursor - 1 : cursor + 1;
  if (aside > length)
    return;  // an empty line: nothing typed to keep apart
  const bool selected = line->hasSelectedText();
  const int start = line->selectionStart();
  const int selectedLength = line->selectionLength();
  line->setCursorPosition(aside);
  if (!selected)
    line->setCursorPosition(cursor);
  else if (cursor == start)
    line->setSelection(start + selectedLength, -selectedLength);
  else
    line->setSelection(start, selectedLength);
}

// A text field's own paste of the text read (its insertFromMimeData, which Qt keeps to its
// subclasses): the same undo step, selection and cursor as its paste of the clipboard.
struct TextEditPaste : QTextEdit {
  static void Into(QTextEdit* edit, const QMimeData* data) { (edit->*&TextEditPaste::insertFromMimeData)(data); }
};
struct PlainTextEditPaste : QPlainTextEdit {
  static void Into(QPlainTextEdit* edit, const QMimeData* data)
  {
    (edit->*&PlainTextEditPaste::insertFromMimeData)(data);
  }
};

}  // namespace

CClipboardText* CClipboardText::Instance()
{
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard)
    return nullptr;
  static const QString name = QStringLiteral("quarnClipboardText");
  auto* text = static_cast<CClipboardText*>(clipboard->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
  if (!text) {
    text = new CClipboardText(clipboard);
    text->setObjectName(name);
  }
  return text;
}

CClipboardText::CClipboardText(QClipboard* clipboard) : QObject(clipboard), m_clipboard(clipboard)
{
  connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard)
      Changed();
  });
}

void CClipboardText::SetHelper(const QString& path)
{
  HelperPath() = path;
}

void CClipboardText::SetAnswerMs(int milliseconds)
{
  AnswerMs() = milliseconds;
}

QString CClipboardText::Helper()
{
  if (!HelperPath().isEmpty())
    return HelperPath();
  return QCoreApplication::applicationDirPath() + QStringLiteral("/quarn-clipboard");
}

bool CClipboardText::Shared()
{
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void CClipboardText::Changed()
{
  if (!m_placing)
    m_placed.reset();
}

bool CClipboardText::Place(const QString& text)
{
  m_placing = true;
  m_clipboard->setText(text);
  m_placing = false;
  // Whether the clipboard took it, without asking the system: its owner now is this program
  // (a clipboard of the process holds what was set).
  const bool taken = Shared() ? m_clipboard->ownsClipboard() : m_clipboard->text() == text;
  if (taken)
    m_placed = text;
  else
    m_placed.reset();
  return taken;
}

std::optional<QString> CClipboardText::PlacedText() const
{
  // ownsClipboard asks no other program: it is the program's note of its ownership, which
  // it loses when another program takes the clipboard.
  if (m_placed && Shared() && !m_clipboard->ownsClipboard())
    return std::nullopt;
  return m_placed;
}

bool CClipboardText::MayHoldText() const
{
  const std::optional<QString> placed = PlacedText();
  return !placed || !placed->isEmpty();
}

void CClipboardText::ReadText(QObject* receiver, Done done, Source source)
{
  if (source == Source::Clipboard) {
    if (const std::optional<QString> placed = PlacedText()) {
      done(Read::Text, *placed);
      return;
    }
  }
  if (!Shared()) {
    done(Read::Text, m_clipboard->text(source == Source::Selection ? QClipboard::Selection : QClipboard::Clipboard));
    return;
  }
  // Another program's text: the helper reads it, with its platform and display.
  auto* process = new QProcess(this);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto* limit = new QTimer(process);
  limit->setSingleShot(true);
  // The outcome is the first of: the helper's end, its failure to start, the time limit.
  struct Outcome {
    bool decided = false;
    Read result = Read::Failed;
    QString text;
  };
  auto outcome = std::make_shared<Outcome>();
  auto decide = [outcome](Read result, const QString& text) {
    if (outcome->decided)
      return;
    outcome->decided = true;
    outcome->result = result;
    outcome->text = text;
  };
  // Once the helper has ended (and only then): it goes, and the outcome goes to done from the
  // event loop, after this handler of the helper's end has returned.
  auto ended = [this, process, outcome, receiver = QPointer<QObject>(receiver), done = std::move(done)] {
    --m_helpers;
    QGuiApplication::restoreOverrideCursor();
    process->deleteLater();
    QMetaObject::invokeMethod(
        this,
        [outcome, receiver, done] {
          if (receiver && done)
            done(outcome->result, outcome->text);
        },
        Qt::QueuedConnection);
  };
  connect(process, &QProcess::finished, this, [process, limit, decide, ended](int code, QProcess::ExitStatus status) {
    limit->stop();
    if (status == QProcess::NormalExit && code == 0)
      decide(Read::Text, QString::fromUtf8(process->readAllStandardOutput()));
    else if (status == QProcess::NormalExit && code == kHelperNoText)
      decide(Read::NoText, QString());
    else
      decide(Read::Failed, QString());
    ended();
  });
  connect(process, &QProcess::errorOccurred, this, [limit, decide, ended](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart)
      return;  // a helper that started ends through finished
    limit->stop();
    decide(Read::Failed, QString());
    ended();
  });
  // Given up: the helper waits on the owner, not on this program; it is killed now and the
  // paste told once its end is reaped.
  connect(limit, &QTimer::timeout, this, [process, decide] {
    decide(Read::NoAnswer, QString());
    process->kill();
  });
  ++m_helpers;
  // The operator sees that the paste waits for the clipboard's owner.
  QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  limit->start(AnswerMs());
  QStringList arguments;
  if (source == Source::Selection)
    arguments << QStringLiteral("--selection");
  process->start(Helper(), arguments);
}

bool CClipboardText::IsWritableField(const QWidget* widget)
{
  if (auto* line = qobject_cast<const QLineEdit*>(widget))
    return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(widget))
    return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
    return !plain->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
    return !spin->isReadOnly() && SpinBoxEdit::Of(spin);
  return false;
}

QWidget* CClipboardText::TextFieldOf(QWidget* widget)
{
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
    if (QLineEdit* line = SpinBoxEdit::Of(spin))
      return line;
  return widget;
}

bool CClipboardText::PasteInto(QWidget* widget, IMessageBoxService* messages, Source source)
{
  if (!IsWritableField(widget))
    return false;
  QPointer<QWidget> field(TextFieldOf(widget));
  ReadText(
      widget,
      [field, messages, source](Read result, const QString& text) {
        if (!field)
          return;
        if (result != Read::Text) {
          if (messages)
            TellUnread(*messages, field->window(), result, source);
          return;
        }
        if (!IsWritableField(field))
          return;
        // An undo step of its own, as the field's own paste is.
        if (auto* line = qobject_cast<QLineEdit*>(field.data())) {
          if (!text.isEmpty() || line->hasSelectedText()) {
            CloseUndoStep(line);
            line->insert(text);
            CloseUndoStep(line);
          }
        } else if (auto* rich = qobject_cast<QTextEdit*>(field.data())) {
          QMimeData data;
          data.setText(text);
          TextEditPaste::Into(rich, &data);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field.data())) {
          QMimeData data;
          data.setText(text);
          PlainTextEditPaste::Into(plain, &data);
        }
      },
      source);
  return true;
}

void CClipboardText::TellUnread(IMessageBoxService& messages, QWidget* owner, Read result, Source source)
{
  if (result == Read::Text)
    return;
  const bool selection = source == Source::Selection;
  UINT id = text::kClipboardUnread;
  if (result == Read::NoAnswer)
    id = selection ? text::kSelectionNoAnswer : text::kClipboardNoAnswer;
  else if (result == Read::NoText)
    id = selection ? text::kSelectionNoText : text::kClipboardNoText;
  ShowResourceMessage(messages, owner, id, MessageIcon::Warning, MessageButtons::Ok);
}

}  // namespace quarn::shell
