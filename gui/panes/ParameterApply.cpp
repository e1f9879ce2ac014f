/*
 * Writes a list of values to one reader in stretches on a background worker. Each stretch is a
 * call of WriteFrom that hands back a closure for the GUI thread: a question about a failed write,
 * the printer warning, or the end. The first two go on through Continue, so the worker and the GUI
 * thread take turns with the writes and their results instead of locking them. Closures hold the
 * run through shared_from_this, so it must belong to a shared_ptr before Start. At the end the
 * host takes over if there is one; otherwise the run stores codes and tells a reset itself.
 */
#include "ParameterApply.h"

#include "PaneTextIds.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

#include <QString>

namespace quarn::panes {

using namespace quarn::panes::text;
using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

// Parameters with a meaning of their own to a run.
constexpr LONG kApplyUserCode = nvpUserLevelPassword;            // 24
constexpr LONG kApplyInstallerCode = nvpInstallerLevelPassword;  // 25
constexpr LONG kApplyPrinterEnable = 31;
constexpr LONG kApplyReaderName = nvpDeviceName;  // 38

// Converts into a variant of its own, so the value stays as it was: the text "12" gives 12. A
// value with no VT_I4 form gives 0, which a caller cannot tell from a real 0.
LONG LongOfValue(const VARIANT& value)
{
  CComVariant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4)))
    return 0;
  return number.lVal;
}

// The cause told with a write refused as not authorised: a parameter only an installer may
// change while the reader is logged on at user level, or else a logon the reader does not
// take (none, or one that ended). Asks the reader's session: the worker's.
UINT RefusalCause(IProximityReader* reader, IParameter* parameter)
{
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  ELogonLevel level = llUnknown;
  // Every query must succeed to name the installer as the cause; a null reader or a failed query
  // falls through to the general text.
  if (reader && reader->get_IsLoggedOn(&loggedOn) == S_OK && loggedOn == VARIANT_TRUE &&
      SUCCEEDED(reader->get_LogonLevel(&level)) && level == llUser &&
      !ParameterFlag(parameter, &IParameter::get_CanBeChangedByUser))
    return kParameterInstallerOnly;
  return kParameterRefused;
}

// Whether the operational mode follows from the parameter's value.
bool SetsOperationalMode(LONG number)
{
  switch (number) {
  case nvpOperationalMode:
  case nvpUnlockzoneUnlockToLockMarker:
  case nvpUnlockzoneLockToUnlockMarker:
  case nvpUnlockzoneWeekscheme:
  case nvpTimezoneNightToDayMarker:
  case nvpTimezoneDayToNightMarker:
  case nvpTimezoneWeekscheme:
    return true;
  default:
    return false;
  }
}

}  // namespace

bool MayChangeAtLevel(IParameter* parameter, int accountLevel)
{
  // A null parameter counts as not changeable at user level but passes at any other level, so a
  // caller must test the pointer itself, as WriteFrom does.
  return accountLevel != static_cast<int>(LOGON_LEVEL_USER) ||
         ParameterFlag(parameter, &IParameter::get_CanBeChangedByUser);
}

// m_refusals gets one slot for each write, 0 meaning no cause noted. It can be sized from m_writes
// because that member is declared, and so initialised, before it.
CParameterApply::CParameterApply(quarn::shell::AppContext& context, Kind kind, Target target, std::vector<Write> writes,
                                 IParameterApplyHost* host)
  : m_context(context), m_kind(kind), m_target(std::move(target)), m_writes(std::move(writes)), m_host(host),
    m_level(context.AccountLevel()), m_refusals(m_writes.size(), 0)
{
}

bool CParameterApply::Start()
{
  if (m_running)
    return false;
  m_running = true;
  std::shared_ptr<CParameterApply> self = shared_from_this();
  // Without a worker the flag is taken back, so the same run can be started again.
  if (!quarn::shell::CBackgroundCall::StartLeft([self] { return self->WriteFrom(0); })) {
    m_running = false;
    return false;
  }
  return true;
}

// Called from the closures a stretch hands back. When no worker is had, the stretch runs in the
// calling thread and its closure straight after, which may come back here for the next one.
void CParameterApply::Continue(std::size_t index)
{
  std::shared_ptr<CParameterApply> self = shared_from_this();
  if (!quarn::shell::CBackgroundCall::StartLeft([self, index] { return self->WriteFrom(index); }))
    WriteFrom(index)();  // no worker to be had: the run must still end (and card reading come on)
}

void CParameterApply::Detach()
{
  // Both are cleared because they are read in different places: m_shown by the worker between
  // writes, m_host by IsShown and End.
  m_host = nullptr;
  m_shown = false;
}

bool CParameterApply::IsCurrentReader() const
{
  // The kept record pointer is only compared, never followed. The interface and serial number are
  // then read from the current record, which catches a record that now stands for another reader.
  const CReaderInfo* current = m_context.currentReader;
  return current && current == m_target.record && current->GetReader() == m_target.api &&
         current->GetSerialNumber() == m_target.serial;
}

bool CParameterApply::Failed() const
{
  // A write still pending counts as failed, so the answer is meaningful only once the run has
  // ended.
  for (const Write& write : m_writes)
    if (write.outcome == Outcome::Failed || write.outcome == Outcome::Pending)
      return true;
  return false;
}

std::u16string CParameterApply::ReaderName() const
{
  return m_identity && !m_identity->name.empty() ? m_identity->name : m_target.name;
}

CParameterApply::Done CParameterApply::WriteFrom(std::size_t index)
{
  std::shared_ptr<CParameterApply> self = shared_from_this();
  // Only a stretch from the first write turns card reading off. A return for a question leaves it
  // off, and it comes on again below once no write is left.
  if (index == 0 && m_target.api)
    m_target.api->put_EnableRFID(VARIANT_FALSE);
  for (std::size_t i = index; i < m_writes.size(); ++i) {
    Write& write = m_writes[i];
    // S_FALSE stands unless a write is tried, so a default that fails one of the tests below ends
    // as Unchanged, not as Failed.
    HRESULT hr = S_FALSE;
    if (m_kind == Kind::Defaults) {
      // What the logon level may not change, and what no one may, keeps its value.
      if (!write.parameter && m_target.database) {
        if (m_target.database->FindParameter(static_cast<ENVP>(write.number), &write.parameter) != S_OK)
          write.parameter.Release();
        CComBSTR description;
        if (write.parameter && SUCCEEDED(write.parameter->get_Description(&description)) && description)
          write.name.assign(description.m_str, description.Length());
      }
      CComVariant byDefault;
      if (write.parameter && MayChangeAtLevel(write.parameter, m_level) &&
          !ParameterFlag(write.parameter, &IParameter::get_IsReadOnly) &&
          ParameterFlag(write.parameter, &IParameter::get_AdditionalInfoPresent) &&
          SUCCEEDED(write.parameter->get_Default(&byDefault))) {
        hr = write.parameter->put_Value(byDefault);
        if (SUCCEEDED(hr)) {
          VARIANT_BOOL written = VARIANT_FALSE;
          hr = write.parameter->Save(VARIANT_FALSE, &written);
        }
      }
    } else {
      // Save's result replaces that of put_Value, so a value that was accepted but not saved
      // counts as failed too.
      hr = write.parameter->put_Value(write.value);
      if (SUCCEEDED(hr)) {
        VARIANT_BOOL written = VARIANT_FALSE;
        hr = write.parameter->Save(VARIANT_FALSE, &written);
      }
    }
    write.result = hr;
    if (FAILED(hr)) {
      write.outcome = Outcome::Failed;
      if (hr == E_NOTAUTHORIZED)
        m_refusals[i] = RefusalCause(m_target.api, write.parameter);
      // The defaults ask nothing; the others stop for the question while the reader is shown.
      if (m_kind != Kind::Defaults && m_shown)
        return [self, i] { self->Ask(i); };
      continue;
    }
    // A success code other than S_OK, such as S_FALSE, means no change: it is not counted and asks
    // for no reset.
    if (hr != S_OK) {
      write.outcome = Outcome::Unchanged;
      continue;
    }
    write.outcome = Outcome::Written;
    ++m_written;
    if (ParameterFlag(write.parameter, &IParameter::get_IsResetRequired))
      m_resetNeeded = true;
    // The follow-ups below look at write.value, which the defaults do not fill.
    if (m_kind == Kind::Defaults)
      continue;
    if (write.number == kApplyUserCode || write.number == kApplyInstallerCode)
      m_codes.emplace_back(write.number, LongOfValue(write.value));
    if (write.number == kApplyReaderName)
      m_nameWritten = true;
    if (SetsOperationalMode(write.number))
      m_refreshMode = true;
    if (write.number == kApplyPrinterEnable && LongOfValue(write.value) == 1 && m_shown) {
      // The reader may have left the window since the worker looked at m_shown, so IsShown asks
      // again. The run continues with i + 1 whether or not the warning appears, as write i is
      // already done.
      return [self, i] {
        if (self->IsShown() && self->m_context.options && self->m_context.options->ShowWarnings &&
            self->m_context.messageBox)
          ShowResourceMessage(*self->m_context.messageBox, nullptr, kPrinterWarning, MessageIcon::Warning,
                              MessageButtons::Ok);
        self->Continue(i + 1);
      };
    }
  }
  if (m_target.api)
    m_target.api->put_EnableRFID(VARIANT_TRUE);
  // The operational mode follows from the values written: read again, unless a collection
  // reads it anyway.
  ECollectingStatus status = csUnknown;
  const bool collecting = m_target.database && SUCCEEDED(m_target.database->get_IsCollectingParameters(&status)) &&
                          status == csBusy;
  // m_mode is dropped when the search or the refresh fails, so Mode() gives null rather than an
  // old value.
  if (m_refreshMode && m_target.database && !collecting &&
      (m_target.database->FindParameter(nvpOperationalMode, &m_mode) != S_OK || !m_mode || FAILED(m_mode->Refresh())))
    m_mode.Release();
  // A new name is read back too: an empty one is asked of the reader.
  if (m_nameWritten && m_target.api)
    m_identity = CReaderInfo::ReadIdentity(m_target.api);
  return [self] { self->End(); };
}

void CParameterApply::Ask(std::size_t index)
{
  Write& write = m_writes[index];
  bool again = false;
  // If the reader is no longer shown, the write is passed over with asked still false, which
  // leaves it for TellFailures.
  if (IsShown() && m_context.messageBox) {
    QString text = ResourceString(kParameterSaveFailed, write.name);
    if (m_refusals[index] != 0)
      text += QStringLiteral("\n\n") + ResourceString(m_refusals[index], write.name);
    write.asked = true;
    // Yes is honoured whatever the window shows once the box is answered.
    again = m_context.messageBox->Show(nullptr, kParameterSaveFailed, text, MessageIcon::Warning,
                                       MessageButtons::YesNoCancel) == MessageAnswer::Yes;
  }
  if (again) {
    write.asked = false;  // asked again if it fails again
    write.outcome = Outcome::Pending;
  }
  // Yes on write 3 runs WriteFrom(3) again; any other answer goes on with WriteFrom(4).
  Continue(again ? index : index + 1);
}

void CParameterApply::End()
{
  m_running = false;
  if (m_host) {
    // The host may let go of the run here: the closure that called End still holds it, so
    // TellFailures can follow.
    m_host->ApplyEnded(*this);
  } else {
    StoreCodesInRecord();
    if (m_resetNeeded)
      TellReset();
  }
  TellFailures();
}

void CParameterApply::TellFailures() const
{
  CReaderFailures failures;
  // Failures already asked about are left out, since the operator has seen them. Writes with the
  // same cause are gathered under it.
  for (const Write& write : m_writes)
    if (write.outcome == Outcome::Failed && !write.asked)
      failures.Add(ReaderFailureOf(write.result), write.name);
  if (failures.Empty() || !m_context.messageBox)
    return;
  ShowResourceMessage(*m_context.messageBox, nullptr, kParametersNotWrittenTo, MessageIcon::Warning, MessageButtons::Ok,
                      ReaderName(), failures.Lines());
}

void CParameterApply::StoreCodesInRecord() const
{
  if (m_codes.empty() || !m_target.stored)
    return;
  // m_codes holds only the two code numbers, so whatever is not the installer's is the user's.
  // Save follows once, after both are set.
  for (const auto& [number, code] : m_codes)
    m_target.stored->SetPassword(number == kApplyInstallerCode ? llInstaller : llUser, code);
  m_target.stored->Save();
}

void CParameterApply::TellReset() const
{
  if (m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, nullptr, kReaderNeedsReset, MessageIcon::Information, MessageButtons::Ok,
                        ReaderName());
}

}  // namespace quarn::panes
