// CParameterApply: one run of writes of parameter values to one reader: the parameters pane's
// Apply, a changed access code, or the defaults. The writes wait on the line on workers that
// belong to the application, so a run goes on to its end on the reader it was started for,
// whatever the window shows meanwhile and whether or not its pane is still there.
//
// A write the reader does not take is asked about (text 9709: Yes writes it again, No and
// Cancel go on with the next one) while the pane shows the run's reader; the defaults ask
// nothing. Every failure nobody was asked about is told when the run ends, naming the reader
// and each parameter under its cause. Card reading is off from the first write to the last.
#pragma once

#include "ReaderInfo.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::shell {
class AppContext;
}

namespace quarn::panes {

// Whether the parameter's flag (get is &IParameter::get_IsPassword, say) reads true.
template <class Get>
bool ParameterFlag(IParameter* parameter, Get get)
{
  VARIANT_BOOL value = VARIANT_FALSE;
  return parameter && SUCCEEDED((parameter->*get)(&value)) && value == VARIANT_TRUE;
}
// Whether the account's logon level may change the parameter, as the reader tells its rights:
// at user level only what a user may change. Nothing is held back from an installer here; a
// write the reader refuses is told.
bool MayChangeAtLevel(IParameter* parameter, int accountLevel);

class CParameterApply;

// The pane that started a run, while it is there: whether it shows the run's reader now, and
// the run's end.
class IParameterApplyHost {
public:
  virtual bool ShowsReaderOf(const CParameterApply& run) const = 0;
  virtual void ApplyEnded(CParameterApply& run) = 0;

protected:
  ~IParameterApplyHost() = default;
};

class CParameterApply : public std::enable_shared_from_this<CParameterApply> {
public:
  enum class Kind { Apply, AccessCode, Defaults };
  enum class Outcome {
    Pending,    // not written yet
    Written,    // the reader took the value
    Unchanged,  // nothing was written: no change (S_FALSE), or a default the level may not set
    Failed,     // the reader did not take it: result tells why
  };
  struct Write {
    CComPtr<IParameter> parameter;  // the defaults: null for one found on the worker by number
    CComVariant value;              // the defaults: none (the parameter's own default is written)
    CComVariant previous;           // an access code's value before, kept when the reader keeps it
    LONG number = -1;
    std::u16string name;
    Outcome outcome = Outcome::Pending;
    HRESULT result = S_OK;  // of the last try
    bool asked = false;     // its failure was asked about (9709)
  };
  // The reader a run writes to, as its pane showed it when the run began.
  struct Target {
    CReaderInfo* record = nullptr;  // compared with the current reader, followed only while it is that
    CComPtr<IProximityReader> api;
    LONG serial = 0;
    std::u16string name;
    CComPtr<IParameterDatabase> database;
    // A copy of the record as the run began: access codes written to a reader that is no
    // longer the current one are stored through it.
    std::shared_ptr<CReaderInfo> stored;
  };

  CParameterApply(quarn::shell::AppContext& context, Kind kind, Target target, std::vector<Write> writes,
                  IParameterApplyHost* host);
  CParameterApply(const CParameterApply&) = delete;
  CParameterApply& operator=(const CParameterApply&) = delete;

  // Starts the writes; false when no worker could be made (nothing was written, nothing ends).
  bool Start();
  // From Start until the run's end was told.
  bool IsRunning() const { return m_running; }
  // Whether the host shows the run's reader, as the host tells the worker when that changes:
  // a failed write is asked about only then (and only if the host still shows it when asked).
  void SetShown(bool shown) { m_shown = shown; }
  bool IsShown() const { return m_host && m_host->ShowsReaderOf(*this); }
  // The host goes: the run writes on to its end without asking and tells its end itself.
  void Detach();
  // Whether the run's reader is the current reader, so that its record may be followed.
  bool IsCurrentReader() const;

  Kind GetKind() const { return m_kind; }
  const Target& GetTarget() const { return m_target; }
  const std::vector<Write>& Writes() const { return m_writes; }
  // Some write was not taken.
  bool Failed() const;
  int Written() const { return m_written; }
  bool ResetNeeded() const { return m_resetNeeded; }
  bool NameWritten() const { return m_nameWritten; }
  // The access codes written (number 24 or 25, code).
  const std::vector<std::pair<LONG, LONG>>& Codes() const { return m_codes; }
  // The operational mode read again after a write it follows from; null when not read.
  CComPtr<IParameter> Mode() const { return m_mode; }
  // The reader's identity as read after its name was written.
  const std::optional<CReaderInfo::Identity>& Identity() const { return m_identity; }
  // The reader's name: as read after a new name was written, else as the run began.
  std::u16string ReaderName() const;

  // For a reader that is no longer the current one: stores the written codes in its stored
  // record, and tells that it needs a reset (13444) when a written value needs one.
  void StoreCodesInRecord() const;
  void TellReset() const;

private:
  using Done = std::function<void()>;
  // On the worker: the writes from index on, up to the next question or the end.
  Done WriteFrom(std::size_t index);
  // Runs the writes from index on, on a worker of the application.
  void Continue(std::size_t index);
  // A failed write: asked about (9709) while the run's reader is shown, else passed over.
  void Ask(std::size_t index);
  void End();
  // Every failure nobody was asked about, under its cause (13443).
  void TellFailures() const;

  quarn::shell::AppContext& m_context;
  const Kind m_kind;
  const Target m_target;
  std::vector<Write> m_writes;  // the worker's while it runs
  IParameterApplyHost* m_host;
  const int m_level;  // the account's logon level when the run began
  std::atomic<bool> m_shown{false};
  bool m_running = false;
  // The worker's, read on the GUI thread once the worker handed its result over.
  int m_written = 0;
  bool m_resetNeeded = false;
  bool m_nameWritten = false;
  bool m_refreshMode = false;
  std::vector<std::pair<LONG, LONG>> m_codes;
  std::vector<UINT> m_refusals;  // by write: the cause told with a refusal as not authorised
  CComPtr<IParameter> m_mode;
  std::optional<CReaderInfo::Identity> m_identity;
};

}  // namespace quarn::panes
