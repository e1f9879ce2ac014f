// Logging the program on to readers with the codes it keeps for them.
#pragma once

#include "QuarnAPI.h"
#include "ReaderFailures.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <functional>
#include <memory>
#include <optional>

class CLogonAccount;
class CReaderInfo;
class QWidget;

namespace quarn::shell {
class CBackgroundCall;
class IDialogLauncher;
}  // namespace quarn::shell

// What a reader logon needs of the program: the account's logon level, the clock option,
// the dialog launcher, and the current reader for a call without a record.
struct ReaderLogonContext {
  LONG level = 0;                 // 1 user, 2 installer
  bool synchronizeClock = false;  // set the reader's clock after a logon
  quarn::shell::IDialogLauncher* launcher = nullptr;
  QWidget* owner = nullptr;  // of the reader logon dialog; null: the active window
  CReaderInfo* currentReader = nullptr;
};

// The code new readers carry from the factory: HKLM Software\Tarvelo\Quarn
// "DefaultReaderAccessCode", 418275963 when it is absent.
LONG GetDefaultReaderAccessCode();

// Whether the account may try the readers' factory code ("DefaultReaderAccessCode"): only
// one with installer rights. Every path that tries the code asks here.
bool MayTryFactoryCode(const CLogonAccount* account);

// The account logged on in this process (null: none), as the shell tells it; the base layer
// asks it when no account is handed in.
using LoggedOnAccountSource = std::shared_ptr<CLogonAccount> (*)();
void SetLoggedOnAccountSource(LoggedOnAccountSource source);

// The reader's serial number; a reader that refuses it as not authorised is logged on at
// installer level with the default access code first, when the account logged on may try
// that code. -1 for null or when it cannot be read.
LONG GetReaderSerialNumber(IProximityReader* reader);

// Why a logon the reader was sent (IProximityReader::Logon's result and its succeeded flag)
// left it not logged on; None when it is logged on. The code was refused only when the reader
// said so (S_FALSE, or a refusal as not authorised); silence, an error and a busy line are no
// judgement of the code. A busy answer (S_INPROGRESS) logs the reader on: the API takes the
// session as open and keeps the code for its re-logons.
ReaderFailure LogonFailureOf(HRESULT result, VARIANT_BOOL succeeded);

// Whether the reader's session serves an account of the level (1 user, 2 installer): the
// reader is logged on, and a user-level account never works on a session at installer level
// (one an installer's account left). The one rule of every road that takes a reader as logged
// on; it asks the reader object only (no reader command).
bool IsLoggedOnAtLevel(IProximityReader* reader, LONG level);

// True when the record's reader (null: the current reader) can be used at the account's
// level: in the boot loader, already logged on, logged on with the stored code, or, with
// showDialog, through the reader logon dialog. A stored code that the reader refuses is
// cleared from the record and the store; a time-out or a line fault keeps it.
bool EnsureReaderLoggedOn(CReaderInfo* record, bool showDialog, const ReaderLogonContext& context);

// EnsureReaderLoggedOn in its three steps, so that the reader commands can run on a worker
// while the record and the dialog stay on the GUI thread: Prepare copies what the logon
// needs of the record (GUI thread), Run sends the commands (any thread; it touches no
// record), Finish applies the outcome to the record and shows the dialog when asked (GUI
// thread).
struct ReaderLogonRequest {
  CComPtr<IProximityReader> reader;
  ESoftwareMode knownMode = smUnknown;
  LONG level = 1;
  std::optional<LONG> code;  // the stored code of the level
  bool synchronizeClock = false;
};
struct ReaderLogonReadout {
  std::optional<ESoftwareMode> mode;  // as the reader told it
  bool loggedOn = false;
  bool codeRefused = false;  // the reader refused the stored code
  bool noAnswer = false;     // the reader did not answer (its mode, or the logon)
  // The reader answered with an error or was busy (the logon, or the question of its mode),
  // or refused the question of its mode as not authorised.
  ReaderFailure failure = ReaderFailure::None;
};
ReaderLogonRequest PrepareReaderLogon(const CReaderInfo& record, const ReaderLogonContext& context);
ReaderLogonReadout RunReaderLogon(const ReaderLogonRequest& request);
bool FinishReaderLogon(CReaderInfo& record, const ReaderLogonReadout& readout, bool showDialog,
                       const ReaderLogonContext& context);
// FinishReaderLogon telling why the reader is not logged on (None: it is): the stored code
// refused, the reader silent, its logon answered with an error or held back busy, or no code
// (none stored, the dialog not shown or cancelled).
ReaderFailure FinishReaderLogonFor(CReaderInfo& record, const ReaderLogonReadout& readout, bool showDialog,
                                   const ReaderLogonContext& context);
// EnsureReaderLoggedOn with its reader commands on the call's worker: prepared now, run on
// the worker, finished (with the dialog when asked) afterwards on the call's receiver's
// thread, which then runs then with the outcome. The record must outlive the call (a call
// that goes first drops the outcome). False (nothing started, then not run) while the call
// runs; without a record or reader then runs at once with false.
bool EnsureReaderLoggedOnLater(quarn::shell::CBackgroundCall& call, CReaderInfo* record, bool showDialog,
                               const ReaderLogonContext& context, std::function<void(bool loggedOn)> then);
// The same, then told why the reader is not logged on (FinishReaderLogonFor; None: it is).
bool LogOnReaderLater(quarn::shell::CBackgroundCall& call, CReaderInfo* record, bool showDialog,
                      const ReaderLogonContext& context, std::function<void(ReaderFailure why)> then);

// Whether the record's reader needs no reader command to be used at the level: the record
// knows it in its application and the reader object's session serves the level
// (IsLoggedOnAtLevel; no reader command asks that).
bool IsReaderKnownLoggedOn(const CReaderInfo& record, LONG level);

// The same for an API reader, through a temporary record.
bool EnsureProximityReaderLoggedOn(IProximityReader* reader, bool showDialog, const ReaderLogonContext& context);

// Sets the reader's clock to the computer's local time (a refusal is not reported).
void SynchronizeReaderClock(IProximityReader* reader);

// Logs the record's reader (null: the current reader) off. True when it has no reader, is
// not logged on, is in the boot loader or was logged off; false in an unknown mode.
bool LogoffReader(CReaderInfo* record, const ReaderLogonContext& context);
