/*
 * Shared support for dialogs that run operations on readers: a polled timer, a run that writes to
 * several readers in turn, and helpers for layout, texts and COM values. The run takes one target
 * at a time through Next, LogOn and Done, with m_next marking the current one, and Done leads back
 * to Next until the targets are used up. Identity reads, logons and writes share one background
 * call, so each step starts from the completion of the one before. Code that changes the run's
 * members sits in the completions, not in the worker functions.
 */
#include "ReaderOpSupport.h"

#include "WizardTextIds.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include "platform/base/Time.h"
#include "platform/com/Com.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

namespace {

}  // namespace

// The timer only decides when to look; whether the time is up is judged by the tick count. Late or
// skipped timeouts therefore do not add up, and the callback comes at the first look at or after
// the due time.
CReaderOpTimer::CReaderOpTimer(QObject* parent) : QObject(parent)
{
  m_poll.setInterval(kPollMs);
  connect(&m_poll, &QTimer::timeout, this, &CReaderOpTimer::Check);
}

// Starting again while a wait is on replaces both its due time and its callback. Even with 0
// milliseconds the callback waits for the first poll and never runs inside Start.
void CReaderOpTimer::Start(DWORD milliseconds, std::function<void()> done)
{
  m_due = GetTickCount64() + milliseconds;
  m_done = std::move(done);
  m_poll.start();
}

// Drops the callback without running it, which also releases whatever it captured.
void CReaderOpTimer::Stop()
{
  m_poll.stop();
  m_done = nullptr;
}

void CReaderOpTimer::Check()
{
  ++m_looks;
  if (GetTickCount64() < m_due)
    return;
  m_poll.stop();
  // The callback may start the timer again or destroy its owner.
  auto done = std::move(m_done);
  m_done = nullptr;
  if (done)
    done();
}

// Gathers the logon settings from the context. An account level other than installer becomes the
// user level, and without options the clock is not synchronized.
ReaderLogonContext ReaderLogonFor(const quarn::shell::AppContext& context, QWidget* owner)
{
  ReaderLogonContext logon;
  logon.level = context.AccountLevel() == llInstaller ? llInstaller : llUser;
  logon.synchronizeClock = context.options && context.options->SynchronizeClock;
  logon.launcher = context.launcher;
  logon.owner = owner;
  logon.currentReader = context.currentReader;
  return logon;
}

// Logs the current reader on again and then calls the given function whether or not that
// succeeded. The dialog and its close button are captured as plain pointers, so both must still
// exist when the logon ends.
void LogOnAgainAfterRun(quarn::shell::CBackgroundCall& call, const quarn::shell::AppContext& context, QWidget* dialog,
                        QWidget* close, std::function<void()> then)
{
  const auto loggedOn = [dialog, close, then = std::move(then)](bool) {
    close->setEnabled(true);
    dialog->unsetCursor();
    if (then)
      then();
  };
  // On false the callback is run by hand, so that the caller's continuation is not lost.
  if (!EnsureReaderLoggedOnLater(call, context.currentReader, true, ReaderLogonFor(context, dialog), loggedOn)) {
    loggedOn(false);
    return;
  }
  // The button is held only while a worker is really running; the callback is what releases it
  // again.
  if (call.IsRunning()) {
    close->setEnabled(false);
    dialog->setCursor(Qt::BusyCursor);
  }
}

// The background call is held by reference and must outlive the run. The functions passed to it
// capture this, so the run itself must also exist until they are done.
CReaderWriteRun::CReaderWriteRun(quarn::shell::CBackgroundCall& call) : m_call(call) {}

CReaderWriteRun::~CReaderWriteRun() = default;

// Common start of both kinds of run. A refusal changes no member, so a run in progress goes on
// undisturbed, and the callbacks of the refused one are dropped uncalled.
bool CReaderWriteRun::Begin(const ReaderLogonContext& logon, Write write, Each each, std::function<void()> finished)
{
  if (m_running || m_call.IsRunning())
    return false;
  m_targets.clear();
  m_next = 0;
  m_logon = logon;
  m_write = std::move(write);
  m_each = std::move(each);
  m_finished = std::move(finished);
  m_running = true;
  return true;
}

// With an empty target list the finished callback runs before Start returns, since Next finds
// nothing to do.
bool CReaderWriteRun::Start(std::vector<Target> targets, const ReaderLogonContext& logon, Write write, Each each,
                            std::function<void()> finished)
{
  if (!Begin(logon, std::move(write), std::move(each), std::move(finished)))
    return false;
  m_targets = std::move(targets);
  Next();
  return true;
}

// Collects the targets on the worker first, then runs as Start does. The targets carry no record,
// so Next makes one for each reader.
bool CReaderWriteRun::StartOnApiReaders(IApplication* api, const ReaderLogonContext& logon, Write write, Each each,
                                        std::function<void()> finished)
{
  if (!Begin(logon, std::move(write), std::move(each), std::move(finished)))
    return false;
  // This copy keeps the application object referenced for as long as the worker needs it.
  const CComPtr<IApplication> application = api;
  const bool started = m_call.Start([this, application]() -> quarn::shell::CBackgroundCall::Done {
    const std::vector<Target> targets = ApiReaderTargets(application);
    return [this, targets] {
      m_targets = targets;
      Next();
    };
  });
  // The target list is still empty here, so Next goes straight to the finished callback. The
  // result is true all the same, because that callback has been called.
  if (!started)
    Next();  // no reader to run on
  return true;
}

// Takes up the target at m_next or ends the run. The record made for the previous reader is
// released here and not earlier, because the logon works with a plain pointer to it.
void CReaderWriteRun::Next()
{
  m_own.reset();
  if (m_next >= m_targets.size()) {
    // Cleared before the callback, as Begin refuses a new run while it is set.
    m_running = false;
    // The callback may start another run.
    auto finished = std::move(m_finished);
    if (finished)
      finished();
    return;
  }
  const Target& target = m_targets[m_next];
  // A target with a record of the caller's needs no identity read. One with neither record nor
  // reader passes null to LogOn, which reports it as NotLoggedOn.
  if (target.record || !target.reader) {
    LogOn(target.record);
    return;
  }
  // The record of its own takes the reader's identity, read on the worker, and its stored codes.
  const CComPtr<IProximityReader> reader = target.reader;
  const bool started = m_call.Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(reader);
    return [this, reader, identity] {
      m_own = std::make_unique<CReaderInfo>();
      m_own->SetReader(reader, identity);
      LogOn(m_own.get());
    };
  });
  if (!started)
    Done(Outcome::NotLoggedOn);
}

// Logs the reader on through the record and, once it is ready, writes on the worker. Every way out
// leads to Done, including a worker that does not start; a path that skipped it would leave the
// run stuck with m_running set.
void CReaderWriteRun::LogOn(CReaderInfo* record)
{
  const auto loggedOn = [this](bool ready) {
    if (!ready) {
      Done(Outcome::NotLoggedOn);
      return;
    }
    const CComPtr<IProximityReader> reader = m_targets[m_next].reader;
    // The worker gets its own copies of the reader and the write function, so it does not reach
    // into members of the run.
    const Write write = m_write;
    const bool started = m_call.Start([this, reader, write]() -> quarn::shell::CBackgroundCall::Done {
      // A target without a reader counts as NotWritten and the write function is not called for
      // it.
      const bool written = reader && write(reader);
      return [this, written] { Done(written ? Outcome::Written : Outcome::NotWritten); };
    });
    if (!started)
      Done(Outcome::NotWritten);
  };
  if (!record) {
    loggedOn(false);
    return;
  }
  if (!EnsureReaderLoggedOnLater(m_call, record, true, m_logon, loggedOn))
    Done(Outcome::NotLoggedOn);
}

// Reports one target and moves on; a failure does not stop the run. If the second of three readers
// refuses the logon and the others succeed, the callback sees Written, NotLoggedOn, Written, and
// then the run finishes.
void CReaderWriteRun::Done(Outcome outcome)
{
  // Taken before m_next moves on, since the index then points to the next target.
  const CComPtr<IProximityReader> reader = m_targets[m_next].reader;
  ++m_next;
  if (m_each)
    m_each(reader, outcome);
  Next();
}

std::vector<CReaderWriteRun::Target> ApiReaderTargets(IApplication* api)
{
  std::vector<CReaderWriteRun::Target> targets;
  ForEachApiReader(api, [&](IProximityReader* reader) { targets.push_back({reader, nullptr}); });
  return targets;
}

// Visits the readers in the collection's order, passing over items that are not proximity readers.
// Without an API object or a collection nothing is visited. The pointer is sure to be valid only
// during the visit; a visitor that keeps it must take its own reference.
void ForEachApiReader(IApplication* api, const std::function<void(IProximityReader*)>& visit)
{
  CComPtr<ICollection> readers;
  if (!api || api->get_Readers(&readers) != S_OK || !readers)
    return;
  CComVariant item;
  for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
    CComQIPtr<IProximityReader> reader(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    if (reader)
      visit(reader);
    // Releases the item before the next one is written into the same variant.
    item.Clear();
  }
}

QString ReaderNameOf(const CReaderInfo* record)
{
  return record ? QString::fromStdU16String(record->GetName()) : QString();
}

// Builds the common frame with the icon at the left, the content column beside it and the buttons
// below. Cancel is already connected to reject, but OK is not connected to anything: the caller
// has to do that.
ReaderOpFrame LayOutReaderOpDialog(QDialog* dialog, UINT dialogId, UINT iconId, QStyle::StandardPixmap fallback)
{
  ReaderOpFrame frame;
  auto* image = new QLabel(dialog);
  image->setObjectName(QStringLiteral("icon"));
  image->setPixmap(DialogIconPixmap(dialog, iconId, fallback));
  image->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  frame.content = new QVBoxLayout;
  auto* top = new QHBoxLayout;
  top->addWidget(image);
  top->addSpacing(dialog->fontMetrics().averageCharWidth() * 2);
  top->addLayout(frame.content, 1);

  auto* buttons = new QDialogButtonBox(dialog);
  frame.ok = buttons->addButton(DialogText(dialogId, IDOK), QDialogButtonBox::AcceptRole);
  frame.ok->setObjectName(QStringLiteral("okButton"));
  frame.ok->setDefault(true);
  frame.cancel = buttons->addButton(DialogText(dialogId, IDCANCEL), QDialogButtonBox::RejectRole);
  frame.cancel->setObjectName(QStringLiteral("cancelButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(top);
  layout->addSpacing(dialog->fontMetrics().height() / 2);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return frame;
}

// Texts appear in the order of the calls. The minimum width gives the wrapped text a sensible line
// length, since the dialog's size follows its content.
QLabel* AddReaderOpText(const ReaderOpFrame& frame, QDialog* dialog, const char* name, const QString& text)
{
  auto* label = new QLabel(text, dialog);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setMinimumWidth(dialog->fontMetrics().averageCharWidth() * 52);
  frame.content->addWidget(label);
  return label;
}

QLabel* AddReaderNameLabel(const ReaderOpFrame& frame, QDialog* dialog)
{
  auto* label = new QLabel(dialog);
  label->setObjectName(QStringLiteral("readerName"));
  SetBoldFont(label);
  frame.content->addWidget(label);
  return label;
}

// Turns the Cancel button into a Close button. Its connections stay, so closing still ends the
// dialog through reject. It is enabled before it gets the focus, which a disabled button could not
// take.
void ShowCloseButton(QPushButton* cancel)
{
  cancel->setText(quarn::shell::ResourceString(kClose));
  cancel->setEnabled(true);
  cancel->setDefault(true);
  cancel->setFocus();
}

// A time of exactly midnight is shown as the date alone, while 00:01 brings date and time. An
// invalid time gives an empty text.
QString LocalDateTimeText(const QDateTime& time)
{
  if (!time.isValid())
    return QString();
  if (time.time() == QTime(0, 0))
    return QLocale().toString(time.date(), QLocale::ShortFormat);
  return QLocale().toString(time, QLocale::ShortFormat);
}

// Only S_OK counts as an answer; a null reader or any other result gives an invalid time, which
// ReaderClockText shows as unknown.
QDateTime ReadReaderClock(IProximityReader* reader)
{
  DATE date = 0;
  return reader && reader->get_Time(&date) == S_OK ? DateToDateTime(date) : QDateTime();
}

QString ReaderClockText(const QDateTime& time)
{
  if (!time.isValid())
    return quarn::shell::ResourceString(kUnknown);
  return LocalDateTimeText(time);
}

// Converts into a separate variant, so the source stays unchanged: the text "12" gives 12. A value
// that cannot be converted gives 0, which the caller cannot tell from a real 0.
LONG IntegerOf(const VARIANT& value)
{
  CComVariant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4)))
    return 0;
  return number.lVal;
}

// COM guarantees the same IUnknown pointer for the same object whichever interface is asked, so
// two results can be compared to see whether they are one object. Null gives null.
CComPtr<IUnknown> ComIdentity(IUnknown* object)
{
  CComPtr<IUnknown> identity;
  if (object)
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}

// The hidden bar keeps its place in the layout, so a dialog sized by its content does not jump
// when the bar appears.
CBusyBar* NewReaderOpBusyBar(QWidget* parent)
{
  auto* bar = new CBusyBar(false, parent);
  bar->setObjectName(QStringLiteral("busyBar"));
  QSizePolicy keep = bar->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(keep);
  bar->hide();
  return bar;
}

// Leaving the busy state enables every control listed, even one that was disabled before; a caller
// with such controls must set their state again afterwards.
void SetDialogBusy(QWidget* dialog, std::initializer_list<QWidget*> controls, bool busy)
{
  for (QWidget* control : controls)
    control->setEnabled(!busy);
  if (busy)
    dialog->setCursor(Qt::BusyCursor);
  else
    dialog->unsetCursor();
}

void HideAll(std::initializer_list<QWidget*> widgets)
{
  for (QWidget* widget : widgets)
    widget->hide();
}
