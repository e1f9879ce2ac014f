#include "ClipboardText.h"
#include "BaseTextIds.h"
#include "MessageBoxService.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextEdit>
#include <QProcessEnvironment>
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

// The helper's exit code when the clipboard holds no text.
constexpr int kHelperNoText = 3;

// Takes the paste keys of the application's text fields (see TakeFieldPasteKeys).
class FieldPasteKeys : public QObject {
public:
  FieldPasteKeys(QObject* parent, IMessageBoxService* messages) : QObject(parent), m_messages(messages) {}
  void SetMessages(IMessageBoxService* messages) { m_messages = messages; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
      return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* field = static_cast<QWidget*>(watched);
    if (!key->matches(QKeySequence::Paste) || !CClipboardText::IsWritableField(field))
      return false;
    CClipboardText* clipboard = CClipboardText::Instance();
    return clipboard && clipboard->PasteInto(field, m_messages);
  }

private:
  IMessageBoxService* m_messages;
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

void CClipboardText::ReadText(QObject* receiver, Done done)
{
  if (const std::optional<QString> placed = PlacedText()) {
    done(Read::Text, *placed);
    return;
  }
  if (!Shared()) {
    done(Read::Text, m_clipboard->text());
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
  // The answer once: from the helper's end, its failure to start or the time limit.
  auto answer = std::make_shared<std::function<void(Read, const QString&)>>(
    [this, receiver = QPointer<QObject>(receiver), done = std::move(done), process, limit](Read result,
                                                                                          const QString& text) mutable {
      limit->stop();
      --m_running;
      if (receiver && done)
        done(result, text);
      done = nullptr;
    });
  auto once = [answer](Read result, const QString& text) {
    if (auto call = std::exchange(*answer, nullptr))
      call(result, text);
  };
  connect(process, &QProcess::finished, this, [process, once](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0)
      once(Read::Text, QString::fromUtf8(process->readAllStandardOutput()));
    else if (status == QProcess::NormalExit && code == kHelperNoText)
      once(Read::Text, QString());
    else
      once(Read::Failed, QString());
    process->deleteLater();
  });
  connect(process, &QProcess::errorOccurred, this, [process, once](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart)
      return;
    once(Read::Failed, QString());
    process->deleteLater();
  });
  // Given up: the helper is ended (it waits on the owner, not on this program) and goes once
  // its end is reaped.
  connect(limit, &QTimer::timeout, this, [process, once] {
    once(Read::NoAnswer, QString());
    process->kill();
  });
  ++m_running;
  limit->start(kAnswerMs);
  process->start(Helper(), QStringList());
}

bool CClipboardText::IsWritableField(const QWidget* widget)
{
  if (auto* line = qobject_cast<const QLineEdit*>(widget))
    return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(widget))
    return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
    return !plain->isReadOnly();
  return false;
}

bool CClipboardText::PasteInto(QWidget* widget, IMessageBoxService* messages)
{
  if (!IsWritableField(widget))
    return false;
  QPointer<QWidget> field(widget);
  ReadText(widget, [field, messages](Read result, const QString& text) {
    if (!field)
      return;
    if (result != Read::Text) {
      if (messages)
        TellUnread(*messages, field->window(), result);
      return;
    }
    if (!IsWritableField(field))
      return;
    if (auto* line = qobject_cast<QLineEdit*>(field.data())) {
      if (!text.isEmpty() || line->hasSelectedText())
        line->insert(text);
    } else if (auto* rich = qobject_cast<QTextEdit*>(field.data())) {
      rich->insertPlainText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field.data())) {
      plain->insertPlainText(text);
    }
  });
  return true;
}

void CClipboardText::TakeFieldPasteKeys(IMessageBoxService* messages)
{
  static const QString name = QStringLiteral("quarnFieldPasteKeys");
  QCoreApplication* application = QCoreApplication::instance();
  if (!application)
    return;
  if (auto* keys = static_cast<FieldPasteKeys*>(application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))) {
    keys->SetMessages(messages);
    return;
  }
  auto* keys = new FieldPasteKeys(application, messages);
  keys->setObjectName(name);
  application->installEventFilter(keys);
}

void CClipboardText::TellUnread(IMessageBoxService& messages, QWidget* owner, Read result)
{
  if (result == Read::Text)
    return;
  ShowResourceMessage(messages, owner, result == Read::NoAnswer ? text::kClipboardNoAnswer : text::kClipboardUnread,
                      MessageIcon::Warning, MessageButtons::Ok);
}

}  // namespace quarn::shell
