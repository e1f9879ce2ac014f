/*
 * Asks for a numeric code and logs one reader, or the API's whole collection of readers, on with
 * it. OnOk copies what the logons need into a Logons value, RunLogons works through it on a worker
 * and returns an Outcome, and LogonsDone takes that back into the dialog. LogonsDone stores the
 * code in the dialog's own record when asked, then closes the dialog or hands the cause to
 * NotTaken, which passes a refusal on to WrongCode. RunLogons is static, so the worker touches no
 * widget or member; the controls stay disabled until its outcome is in.
 */
#include "ReaderLogonDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <memory>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;

namespace {

// With nine digits the greatest code, 999999999, still fits a signed 32-bit LONG. With ten,
// 9999999999 would exceed even the unsigned range, and toUInt in OnOk would return 0 for it.
constexpr int kMaxCodeDigits = 9;

// Control ids of the dialog (their texts come from its dialog resource).
constexpr UINT kLogonCaption = 0;
constexpr UINT kSameCodeForAll = 1903;
constexpr UINT kSaveCode = 1904;

// A null reader and a failed query both count as not logged on, so callers need no check of their
// own.
bool ReaderLoggedOn(IProximityReader* reader)
{
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  return reader && SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
}

}  // namespace

// The record is held by reference: it must outlive the dialog, and a successful logon may change
// it. The level is settled here for the dialog's life; an account level other than installer logs
// on as user.
CReaderLogonDlg::CReaderLogonDlg(quarn::shell::AppContext& context, CReaderInfo& reader, QWidget* parent)
  : QDialog(parent), m_context(context), m_reader(reader),
    m_level(context.AccountLevel() == llInstaller ? llInstaller : llUser),
    m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setWindowTitle(DialogText(kDialogId, kLogonCaption));
  const std::u16string& name = m_reader.GetName();

  m_usage = new QLabel(quarn::shell::ResourceString(kReaderLogonUsage, name), this);
  m_usage->setObjectName(QStringLiteral("usageText"));
  m_usage->setWordWrap(true);
  m_usage->setMinimumWidth(fontMetrics().averageCharWidth() * 64);
  m_codeLabel = new QLabel(
      quarn::shell::ResourceString(m_level == llInstaller ? kReaderLogonInstallerCode : kReaderLogonUserCode), this);
  m_codeLabel->setObjectName(QStringLiteral("codeLabel"));
  m_code = new QLineEdit(this);
  m_code->setObjectName(QStringLiteral("codeEdit"));
  m_code->setEchoMode(QLineEdit::Password);
  m_code->setMaxLength(kMaxCodeDigits);
  // Together with the length limit this keeps signs, blanks and letters from the conversion in
  // OnOk.
  m_code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_code));
  m_codeLabel->setBuddy(m_code);
  m_sameForAll = new QCheckBox(DialogText(kDialogId, kSameCodeForAll), this);
  m_sameForAll->setObjectName(QStringLiteral("sameCodeForAll"));
  m_saveCode = new QCheckBox(DialogText(kDialogId, kSaveCode), this);
  m_saveCode->setObjectName(QStringLiteral("saveCode"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_ok->setObjectName(QStringLiteral("okButton"));
  m_ok->setText(DialogText(kDialogId, IDOK));
  m_cancel = buttons->button(QDialogButtonBox::Cancel);
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  m_cancel->setText(DialogText(kDialogId, IDCANCEL));
  // OK goes to OnOk and not to accept, because the dialog may close only once the outcome of the
  // logons is known.
  connect(buttons, &QDialogButtonBox::accepted, this, &CReaderLogonDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &CReaderLogonDlg::reject);

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_usage, 0, 0, 1, 2);
  layout->addWidget(m_codeLabel, 1, 0);
  layout->addWidget(m_code, 1, 1);
  layout->addWidget(m_sameForAll, 2, 0, 1, 2);
  layout->addWidget(m_saveCode, 3, 0, 1, 2);
  layout->setRowMinimumHeight(4, fontMetrics().height() / 2);
  layout->addWidget(buttons, 5, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  // The user cannot resize the dialog; its size follows from the layout, which is why the text and
  // the field get minimum widths measured in characters of the current font.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_code->setMinimumWidth(fontMetrics().averageCharWidth() * 20);
  m_code->setFocus();
}

CReaderLogonDlg::~CReaderLogonDlg()
{
  m_call.reset();  // a running logon ends first; its outcome is dropped
}

bool CReaderLogonDlg::IsLoggedOn() const
{
  return ReaderLoggedOn(m_reader.GetReader());
}

bool CReaderLogonDlg::IsLoggingOn() const
{
  return m_call && m_call->IsRunning();
}

// QDialog routes both Escape and the close button through reject, so disabling the Cancel button
// alone would not keep the dialog open during a logon.
void CReaderLogonDlg::reject()
{
  if (!IsLoggingOn())
    QDialog::reject();
}

void CReaderLogonDlg::SetControlsEnabled(bool enabled)
{
  SetDialogBusy(this, {m_code, m_sameForAll, m_saveCode, m_ok, m_cancel}, !enabled);
}

// Works in one of two ways: without an API object it logs on the record's reader alone, with one
// it walks the whole collection and picks out the record's reader on the way. It uses only what
// the Logons value holds, so OnOk can also call it directly when no worker starts.
CReaderLogonDlg::Outcome CReaderLogonDlg::RunLogons(const Logons& logons)
{
  // Why a reader did not take the code (LogonFailureOf); None when it took it, a busy answer
  // included.
  const auto logOn = [&logons](IProximityReader* reader, bool own) {
    if (!reader)
      return ReaderFailure::NotLoggedOn;
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    const HRESULT hr = reader->Logon(static_cast<ELogonLevel>(logons.level), logons.code, VARIANT_TRUE, &succeeded);
    const ReaderFailure why = LogonFailureOf(hr, succeeded);
    if (why != ReaderFailure::None)
      return why;
    // The code of the record's own reader is left to LogonsDone, since that record belongs to the
    // dialog.
    if (logons.saveCode && !own) {
      // A record around the reader; a failure to store is not reported.
      CReaderInfo record(reader, 0);
      record.SetPassword(logons.level, logons.code);
      record.Save();
    }
    // Reached only after a successful logon; what becomes of the clock does not change the
    // outcome.
    if (logons.synchronizeClock)
      SynchronizeReaderClock(reader);
    return ReaderFailure::None;
  };
  Outcome outcome;
  // A reader that keeps its serial number from readers not logged on is identified now, so
  // that its code is stored under its own record.
  const auto identify = [&logons, &outcome] {
    if (logons.identifyOwn)
      outcome.ownIdentity = CReaderInfo::ReadIdentity(logons.own);
  };
  // With a single reader, "all" means just that one, so both flags carry the same answer.
  if (!logons.api) {
    outcome.own = logOn(logons.own, true);
    outcome.ownLoggedOn = outcome.own == ReaderFailure::None;
    outcome.allLoggedOn = outcome.ownLoggedOn;
    if (outcome.ownLoggedOn)
      identify();
    return outcome;
  }
  // Starts true and is cleared by the first reader that does not take the code; the loop goes on
  // after a failure, so that the remaining readers are still tried.
  outcome.allLoggedOn = true;
  CComPtr<ICollection> readers;
  if (logons.api->get_Readers(&readers) == S_OK && readers) {
    CComVariant item;
    for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
      CComQIPtr<IProximityReader> reader(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
      // Compares COM identities, because the collection may hand out a different interface pointer
      // for the same reader.
      const bool own = reader && reader.IsEqualObject(logons.own);
      // An item that is not a proximity reader arrives here as null and counts as NotLoggedOn: it
      // clears allLoggedOn but has no name to list.
      const ReaderFailure why = logOn(reader, own);
      if (own) {
        outcome.own = why;
        outcome.ownLoggedOn = why == ReaderFailure::None;
        if (outcome.ownLoggedOn)
          identify();
      }
      if (why != ReaderFailure::None) {
        outcome.allLoggedOn = false;
        // Named as the reader object knows it (the worker may ask the reader).
        CComBSTR name;
        // The record's own reader is left out of this list; its cause travels in outcome.own.
        if (!own && reader && SUCCEEDED(reader->get_Name(&name)) && name)
          outcome.others.Add(why, std::u16string(name.m_str, name.Length()));
      }
      // The variant still holds a reference to this item. It is released before get_NextItem
      // writes the next item over it, as that reference would otherwise leak.
      item.Clear();
    }
  }
  return outcome;
}

void CReaderLogonDlg::OnOk()
{
  if (IsLoggingOn())
    return;
  // The field takes digits only; an empty field is the code 0.
  const LONG code = static_cast<LONG>(m_code->text().toUInt());
  Logons logons;
  logons.own = m_reader.GetReader();
  // Setting api is what makes RunLogons visit every reader; left null, it means the record's
  // reader only.
  if (m_sameForAll->isChecked())
    logons.api = m_context.api;
  logons.level = m_level;
  logons.code = code;
  logons.saveCode = m_saveCode->isChecked();
  logons.synchronizeClock = m_context.options && m_context.options->SynchronizeClock;
  // A serial number of 0 or more counts as known. With -1, RunLogons reads the identity after the
  // logon and LogonsDone puts it into the record.
  logons.identifyOwn = m_reader.GetSerialNumber() < 0;
  // Has to be caught before the run: a null api would make RunLogons log on the record's reader
  // alone although every reader was asked for.
  if (m_sameForAll->isChecked() && !logons.api) {
    Outcome none;
    none.allLoggedOn = true;  // no readers to log on
    LogonsDone(none, code);
    return;
  }
  // The logons wait on the line: on a worker, with the controls disabled meanwhile.
  const bool started = m_call->Start([this, logons, code]() -> quarn::shell::CBackgroundCall::Done {
    const Outcome outcome = RunLogons(logons);
    // The returned function works on the widgets, so it holds everything that must not happen on
    // the worker. The controls are enabled first, because a disabled code field could not take the
    // focus when the user is asked to try again.
    return [this, outcome, code] {
      SetControlsEnabled(true);
      LogonsDone(outcome, code);
    };
  });
  if (started)
    SetControlsEnabled(false);
  else
    LogonsDone(RunLogons(logons), code);
}

void CReaderLogonDlg::LogonsDone(const Outcome& outcome, LONG code)
{
  // The identity goes in before the password is set and saved, so that the code lands under the
  // right serial number. A negative number in the identity read leaves the record as it was.
  if (outcome.ownIdentity && outcome.ownIdentity->serialNumber >= 0)
    m_reader.SetReader(m_reader.GetReader(), *outcome.ownIdentity);
  // The check boxes still show what OK saw, as they were disabled during the run.
  if (outcome.ownLoggedOn && m_saveCode->isChecked()) {
    m_reader.SetPassword(m_level, code);
    m_reader.Save();
  }
  if (!m_sameForAll->isChecked()) {
    if (outcome.ownLoggedOn)
      accept();
    else
      NotTaken(outcome.own);
    return;
  }
  if (outcome.allLoggedOn) {
    accept();
  } else if (IsLoggedOn()) {
    // Each other reader that did not take the code is named under its cause.
    ShowResourceMessage(*m_context.messageBox, this, kReaderLogonNotAllTook, MessageIcon::Warning, MessageButtons::Ok,
                        outcome.others.Lines());
    accept();
  } else {
    NotTaken(outcome.own);
  }
}

// Picks the question that fits the cause. Any answer but Yes ends the dialog; Yes keeps it open
// with the code selected for typing over. The causes handled here leave m_failures alone, so they
// may recur without using up a try.
void CReaderLogonDlg::NotTaken(ReaderFailure why)
{
  // Only a refusal judges the code. A reader that did not answer, answered with an error or
  // is busy with another command did not refuse it: no wrong code is counted, and the
  // operator is told what happened.
  UINT question = 0;
  switch (why) {
  case ReaderFailure::NoAnswer:
    question = kReaderLogonNoAnswer;
    break;
  case ReaderFailure::Failed:
    question = kReaderLogonFailed;
    break;
  case ReaderFailure::Busy:
    question = kReaderLogonBusy;
    break;
  default:
    WrongCode();
    return;
  }
  if (ShowResourceMessage(*m_context.messageBox, this, question, MessageIcon::Warning, MessageButtons::YesNo,
                          m_reader.GetName()) != MessageAnswer::Yes) {
    reject();
    return;
  }
  m_code->setFocus();
  m_code->selectAll();
}

// The first wrong code brings the plain question and the second the last-try question. The third
// brings a message with only an OK button, after which the dialog is rejected without a choice.
void CReaderLogonDlg::WrongCode()
{
  ++m_failures;
  const std::u16string& name = m_reader.GetName();
  if (m_failures >= 3) {
    ShowResourceMessage(*m_context.messageBox, this, kReaderLogonIncorrectStop, MessageIcon::Warning,
                        MessageButtons::Ok, name);
    reject();
    return;
  }
  const UINT question = m_failures == 1 ? kReaderLogonIncorrect : kReaderLogonIncorrectLastTry;
  if (ShowResourceMessage(*m_context.messageBox, this, question, MessageIcon::Warning, MessageButtons::YesNo, name) !=
      MessageAnswer::Yes) {
    reject();
    return;
  }
  m_code->setFocus();
  m_code->selectAll();
}
