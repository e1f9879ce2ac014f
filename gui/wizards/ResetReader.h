// CResetReader: the reset machinery of the reset and level dialogs. It resets readers
// asynchronously, follows each reset through the readers' process events, sets each reset
// reader's clock when the "SynchronizeClockAfterReset" option asks for it, and reports the
// end of the run once every reset it started has finished.
//
// A run always ends: a reset that cannot be started counts as failed at once, and a run
// whose resets all failed to start (or that had no reader) ends as soon as it is started.
// A reader's finish is counted once, whatever the order in which its events and the
// result of its start arrive.
#pragma once

#include "ReaderOpSupport.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include "platform/com/Com.h"

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class CBusyBar;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CResetReader : public quarn::shell::CProcessEventBase {
public:
  // The pause before the clock of the first reader of a run is set after its reset.
  static constexpr DWORD kClockPauseMs = 500;

  explicit CResetReader(quarn::shell::AppContext& context);
  ~CResetReader() override;

  // Resets every reader of the API (allReaders) or the current reader, showing the busy bar
  // (may be null) while resets run. The API's readers are collected on call's worker
  // (collecting may scan the networks): their resets start once the call's result runs, and
  // are dropped with it (call's receiver lives no longer than this).
  void ResetReaders(CBusyBar* bar, quarn::shell::CBackgroundCall& call, bool allReaders, bool bootloader);
  // Resets the readers given.
  void ResetReaders(CBusyBar* bar, const std::vector<CComPtr<IProximityReader>>& readers, bool bootloader);
  // Starts one reset; false when it could not be started (the reader then counts as failed).
  bool ResetOne(IProximityReader* reader, bool bootloader);

  int Readers() const { return static_cast<int>(m_table.size()); }
  int FailedResets() const { return m_failed; }
  int RunningResets() const { return m_running; }

protected:
  // The run's end: failed resets and the readers of the run. Called once per run.
  virtual void OnResetsFinished(int failed, int readers);
  virtual void OnResetFailed(IProximityReader* reader);
  // Empties the reset table before a new run.
  void ClearResetTable();

  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  quarn::shell::AppContext& m_resetContext;

private:
  enum class State { Running, Settling, Clock, Succeeded, Failed };
  struct Entry {
    CComPtr<IProximityReader> reader;
    State state = State::Running;
  };
  // Takes the reader's reset as finished with the result.
  void Finish(Entry& entry, HRESULT result);
  void EndIfDone();
  // Sets the reset reader's clock on a worker (one reader after the other), then takes its
  // reset as finished.
  void SetClockThenFinish(IUnknown* key);
  void SetNextClock();

  std::map<IUnknown*, Entry> m_table;  // by the reader's identity
  int m_failed = 0;
  int m_running = 0;
  bool m_starting = false;  // resets are being started: the end waits for the last start
  bool m_justStarted = false;
  bool m_ended = true;
  CBusyBar* m_bar = nullptr;
  CReaderOpTimer m_clockPause;
  std::deque<IUnknown*> m_clockQueue;  // reset readers whose clock is still to be set
  QObject m_clockReceiver;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_clockCall;
};
