/*
 * Brings a reader to a session the account may use, and closes it again. The logon has three steps
 * so that the slow commands can run on a worker: PrepareReaderLogon copies what is needed from the
 * record, RunReaderLogon talks to the reader without touching the record, and FinishReaderLogonFor
 * takes the readout into the record and may open the logon dialog. EnsureReaderLoggedOn runs the
 * three in a row on the calling thread, while LogOnReaderLater puts the middle one on a
 * CBackgroundCall. A reader in smBootloader mode counts as ready without a session.
 */
#include "ReaderLogon.h"

#include "BackgroundCall.h"
#include "DialogLauncher.h"
#include "LogonAccount.h"
#include "ReaderInfo.h"
#include "ShellHelpers.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

namespace {

constexpr LONG kFactoryReaderAccessCode = 418275963;

LoggedOnAccountSource g_loggedOnAccount = nullptr;

// The reader's software mode, read again; the record keeps its mode when the reader does
// not tell.
ESoftwareMode RefreshSoftwareMode(CReaderInfo& record)
{
  ESoftwareMode mode = record.GetSoftwareMode();
  INT version = 0;
  if (record.GetReader() && record.GetReader()->_GetSoftwareMode(&mode, &version, VARIANT_FALSE) == S_OK)
    record.SetSoftwareMode(mode);
  return record.GetSoftwareMode();
}

// The reader must not be null; the callers test it first. A failed query counts as not logged on.
bool IsLoggedOn(IProximityReader* reader)
{
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  return SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
}

}  // namespace

LONG GetDefaultReaderAccessCode()
{
  CRegistry key;
  DWORD code = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS &&
      key.QueryDWORD(u"DefaultReaderAccessCode", code) == ERROR_SUCCESS)
    return static_cast<LONG>(code);
  return kFactoryReaderAccessCode;
}

bool MayTryFactoryCode(const CLogonAccount* account)
{
  return account && (account->GetRights() & LOGON_RIGHT_INSTALLER) != 0;
}

void SetLoggedOnAccountSource(LoggedOnAccountSource source)
{
  g_loggedOnAccount = source;
}

LONG GetReaderSerialNumber(IProximityReader* reader)
{
  if (!reader)
    return -1;
  LONG serial = -1;
  HRESULT hr = reader->get_SerialNumber(&serial);
  // Only a refusal for lack of authorisation leads to a logon; a time-out or another error gives
  // -1 at once. The session opened here is left open. ReadIdentity may bring this call onto a
  // worker, so the account source must bear being called there.
  if (hr == E_NOTAUTHORIZED && g_loggedOnAccount && MayTryFactoryCode(g_loggedOnAccount().get())) {
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    if (SUCCEEDED(reader->Logon(llInstaller, GetDefaultReaderAccessCode(), VARIANT_TRUE, &succeeded)) &&
        succeeded == VARIANT_TRUE)
      hr = reader->get_SerialNumber(&serial);
  }
  return hr == S_OK ? serial : -1;
}

ReaderLogonRequest PrepareReaderLogon(const CReaderInfo& record, const ReaderLogonContext& context)
{
  ReaderLogonRequest request;
  request.reader = record.GetReader();
  request.knownMode = record.GetSoftwareMode();
  request.level = context.level == llInstaller ? llInstaller : llUser;
  LONG code = 0;
  if (record.GetPassword(request.level, code))
    request.code = code;
  request.synchronizeClock = context.synchronizeClock;
  return request;
}

ReaderLogonReadout RunReaderLogon(const ReaderLogonRequest& request)
{
  ReaderLogonReadout readout;
  IProximityReader* reader = request.reader;
  if (!reader)
    return readout;
  ESoftwareMode mode = request.knownMode;
  INT version = 0;
  const HRESULT told = reader->_GetSoftwareMode(&mode, &version, VARIANT_FALSE);
  if (told == S_OK) {
    readout.mode = mode;
  } else {
    mode = request.knownMode;  // the record keeps its mode when the reader does not tell
    const ReaderFailure why = ReaderFailureOf(told);
    readout.noAnswer = why == ReaderFailure::NoAnswer;
    if (!readout.noAnswer)
      readout.failure = why;  // refused as not authorised, an error, or busy
  }
  // A failed mode query does not end the logon: with a known mode of smApplication it goes on, and
  // loggedOn may then stand beside noAnswer, which is why FinishReaderLogonFor tests loggedOn
  // before that cause.
  if (mode != smApplication)
    return readout;
  if (IsLoggedOnAtLevel(reader, request.level)) {
    readout.loggedOn = true;
    return readout;
  }
  // A session the account may not use is closed, and the reader is logged on with the
  // account's own code.
  if (IsLoggedOn(reader))
    reader->Logoff();
  // Without a code the readout gets no further cause; unless the mode query left one,
  // FinishReaderLogonFor reports NotLoggedOn.
  if (!request.code)
    return readout;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  const HRESULT hr = reader->Logon(static_cast<ELogonLevel>(request.level), *request.code, VARIANT_TRUE, &succeeded);
  const ReaderFailure why = LogonFailureOf(hr, succeeded);
  if (why == ReaderFailure::None) {
    if (request.synchronizeClock)
      SynchronizeReaderClock(reader);
    readout.loggedOn = true;
    return readout;
  }
  // Only the reader's refusal of the code makes it useless; a line that did not answer
  // says nothing about the code.
  readout.codeRefused = why == ReaderFailure::CodeRefused;
  // These overwrite what the mode query noted, so the later answer counts: a time-out there and a
  // refused code here are reported as CodeRefused.
  readout.noAnswer = why == ReaderFailure::NoAnswer;
  readout.failure = why == ReaderFailure::Failed || why == ReaderFailure::Busy ? why : ReaderFailure::None;
  return readout;
}

ReaderFailure LogonFailureOf(HRESULT result, VARIANT_BOOL succeeded)
{
  // Both must be caught first: S_FALSE is a success code, and ReaderFailureOf would turn
  // E_NOTAUTHORIZED into NotLoggedOn, which would not clear the stored code.
  if (result == S_FALSE || result == E_NOTAUTHORIZED)
    return ReaderFailure::CodeRefused;
  if (FAILED(result))
    return ReaderFailureOf(result);
  // S_INPROGRESS passes even when succeeded is VARIANT_FALSE, while S_OK with VARIANT_FALSE falls
  // through to CodeRefused.
  if (result == S_INPROGRESS || succeeded == VARIANT_TRUE)
    return ReaderFailure::None;
  return ReaderFailure::CodeRefused;
}

bool FinishReaderLogon(CReaderInfo& record, const ReaderLogonReadout& readout, bool showDialog,
                       const ReaderLogonContext& context)
{
  return FinishReaderLogonFor(record, readout, showDialog, context) == ReaderFailure::None;
}

ReaderFailure FinishReaderLogonFor(CReaderInfo& record, const ReaderLogonReadout& readout, bool showDialog,
                                   const ReaderLogonContext& context)
{
  if (readout.mode)
    record.SetSoftwareMode(*readout.mode);
  IProximityReader* reader = record.GetReader();
  const ESoftwareMode mode = record.GetSoftwareMode();
  // The cause the readout tells, else the one given.
  const auto told = [&readout](ReaderFailure otherwise) {
    if (readout.codeRefused)
      return ReaderFailure::CodeRefused;
    if (readout.noAnswer)
      return ReaderFailure::NoAnswer;
    return readout.failure != ReaderFailure::None ? readout.failure : otherwise;
  };
  if (mode == smBootloader)
    return ReaderFailure::None;
  // The cause found by RunReaderLogon goes first: with an unknown mode after a time-out the answer
  // is NoAnswer, not Failed.
  if (mode != smApplication || !reader)
    return told(ReaderFailure::Failed);
  if (readout.loggedOn)
    return ReaderFailure::None;
  // Save takes the refused code out of the registry as well, so that the next logon does not try
  // it again.
  if (readout.codeRefused) {
    record.ClearPassword(context.level == llInstaller ? llInstaller : llUser);
    record.Save();
  }
  const ReaderFailure why = told(ReaderFailure::NotLoggedOn);
  if (!showDialog || !context.launcher)
    return why;
  quarn::shell::DialogRequest request;
  request.id = quarn::shell::DialogId::ReaderLogon;
  request.reader = &record;
  // The dialog's result 1 is not enough alone; the reader is asked again whether a session is
  // open.
  if (context.launcher->Run(context.owner, request) == 1 && IsLoggedOn(reader))
    return ReaderFailure::None;
  return why;
}

bool EnsureReaderLoggedOnLater(quarn::shell::CBackgroundCall& call, CReaderInfo* record, bool showDialog,
                               const ReaderLogonContext& context, std::function<void(bool loggedOn)> then)
{
  return LogOnReaderLater(call, record, showDialog, context,
                          [then](ReaderFailure why) { then(why == ReaderFailure::None); });
}

bool LogOnReaderLater(quarn::shell::CBackgroundCall& call, CReaderInfo* record, bool showDialog,
                      const ReaderLogonContext& context, std::function<void(ReaderFailure why)> then)
{
  if (!record)
    record = context.currentReader;
  // With no reader to wait for, then runs before this function returns, and callers must be ready
  // for that. A record last known in smBootloader mode still gives None; another outcome is
  // reported as NotLoggedOn.
  if (!record || !record->GetReader()) {
    then(record && EnsureReaderLoggedOn(record, showDialog, context) ? ReaderFailure::None
                                                                     : ReaderFailure::NotLoggedOn);
    return true;
  }
  const ReaderLogonRequest request = PrepareReaderLogon(*record, context);
  // False means that the call did not start and then will not run. The record is held as a plain
  // pointer, so it must live until then has run or the call is dropped; the worker step itself
  // uses only request.
  return call.Start([record, request, showDialog, context, then]() -> quarn::shell::CBackgroundCall::Done {
    const ReaderLogonReadout readout = RunReaderLogon(request);
    return [record, readout, showDialog, context, then] {
      then(FinishReaderLogonFor(*record, readout, showDialog, context));
    };
  });
}

bool IsLoggedOnAtLevel(IProximityReader* reader, LONG level)
{
  if (!reader || !IsLoggedOn(reader))
    return false;
  ELogonLevel session = llInstaller;
  // For llInstaller any open session will do, while llUser needs a user session exactly: an open
  // installer session gives false, and RunReaderLogon then closes it.
  return level == llInstaller || (SUCCEEDED(reader->get_LogonLevel(&session)) && session == llUser);
}

bool IsReaderKnownLoggedOn(const CReaderInfo& record, LONG level)
{
  // This relies on the mode last recorded and sends no mode query, but the session is still asked
  // from the reader.
  return record.GetSoftwareMode() == smApplication && IsLoggedOnAtLevel(record.GetReader(), level);
}

bool EnsureReaderLoggedOn(CReaderInfo* record, bool showDialog, const ReaderLogonContext& context)
{
  if (!record)
    record = context.currentReader;
  if (!record)
    return false;
  return FinishReaderLogon(*record, RunReaderLogon(PrepareReaderLogon(*record, context)), showDialog, context);
}

void SynchronizeReaderClock(IProximityReader* reader)
{
  // A time of 0 is treated as no time and is not sent to the reader.
  if (const DATE now = CurrentLocalDate(); reader && now != 0)
    reader->put_Time(now);
}

bool EnsureProximityReaderLoggedOn(IProximityReader* reader, bool showDialog, const ReaderLogonContext& context)
{
  // The temporary record reads the serial number and with it the stored codes. Its mode starts as
  // smUnknown, so a reader that does not tell its mode is not logged on this way.
  CReaderInfo record(reader, 0);
  return EnsureReaderLoggedOn(&record, showDialog, context);
}

bool LogoffReader(CReaderInfo* record, const ReaderLogonContext& context)
{
  if (!record)
    record = context.currentReader;
  if (!record || !record->GetReader() || !IsLoggedOn(record->GetReader()))
    return true;
  // If the reader does not tell its mode, the recorded one decides. In smApplication mode true
  // means that Logoff was sent, not that it succeeded.
  switch (RefreshSoftwareMode(*record)) {
  case smBootloader:
    return true;
  case smApplication:
    record->GetReader()->Logoff();
    return true;
  default:
    return false;
  }
}
