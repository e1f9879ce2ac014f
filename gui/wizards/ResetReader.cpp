/*
 * Resets readers asynchronously and keeps one table entry per reader until the whole run can be
 * reported. A start advises the reader and calls its reset; the process event that ends the reset
 * moves the entry on, either straight to its result or first through the setting of its clock.
 * Clocks pass through a pause timer, a queue and one worker. The run ends once no entry is running
 * and no start is still to come.
 */
#include "ResetReader.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"

CResetReader::CResetReader(quarn::shell::AppContext& context) : m_resetContext(context) {}

CResetReader::~CResetReader()
{
  m_clockCall.reset();  // a clock being set: its result is dropped
  m_clockPause.Stop();
  UnadviseAll();
}

void CResetReader::OnResetsFinished(int, int) {}

void CResetReader::OnResetFailed(IProximityReader*) {}

// Queue and pause refer to entries by key, so they are emptied with the table. A clock call
// already on the worker goes on; its result looks the entry up again before touching it.
void CResetReader::ClearResetTable()
{
  UnadviseAll();
  m_clockPause.Stop();
  m_clockQueue.clear();
  m_table.clear();
  m_failed = 0;
  m_running = 0;
  m_justStarted = false;
}

void CResetReader::ResetReaders(CBusyBar* bar, quarn::shell::CBackgroundCall& call, bool allReaders, bool bootloader)
{
  if (!allReaders) {
    std::vector<CComPtr<IProximityReader>> readers;
    if (m_resetContext.currentReader && m_resetContext.currentReader->GetReader())
      readers.emplace_back(m_resetContext.currentReader->GetReader());
    ResetReaders(bar, readers, bootloader);
    return;
  }
  if (bar) {
    bar->show();
    bar->Start();
  }
  const CComPtr<IApplication> api = m_resetContext.api;
  const bool started = call.Start([this, api, bar, bootloader]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<CComPtr<IProximityReader>> readers;
    ForEachApiReader(api, [&](IProximityReader* reader) { readers.emplace_back(reader); });
    return [this, bar, readers, bootloader] { ResetReaders(bar, readers, bootloader); };
  });
  if (!started)
    ResetReaders(bar, {}, bootloader);  // no reader to reset: the run fails at once
}

void CResetReader::ResetReaders(CBusyBar* bar, const std::vector<CComPtr<IProximityReader>>& readers, bool bootloader)
{
  m_bar = bar;
  if (m_bar) {
    m_bar->show();
    m_bar->Start();
  }
  m_ended = false;
  // With two readers whose first start fails, m_running goes to 1 and back to 0 before the second
  // is tried; without this flag the run would be reported there.
  m_starting = true;
  for (const auto& reader : readers)
    ResetOne(reader, bootloader);
  m_starting = false;
  EndIfDone();
}

bool CResetReader::ResetOne(IProximityReader* reader, bool bootloader)
{
  CComPtr<IUnknown> key = ComIdentity(reader);
  if (!key)
    return false;
  // A reader listed twice is reset once, and a finished one reuses its entry, so Readers() counts
  // it once.
  auto [it, added] = m_table.try_emplace(key.p);
  if (!added && it->second.state != State::Succeeded && it->second.state != State::Failed)
    return true;  // its reset runs already
  Entry& entry = it->second;
  entry.reader = reader;
  entry.state = State::Running;
  ++m_running;
  m_ended = false;
  // The entry is Running and the events are connected before the reset starts, since a finish
  // arriving during the call would otherwise be missed or ignored.
  HRESULT hr = Advise(reader, key.p);
  VARIANT_BOOL started = VARIANT_FALSE;
  if (SUCCEEDED(hr))
    hr = reader->Reset(VARIANT_TRUE, bootloader ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_FALSE, &started);
  m_justStarted = true;
  if (hr == S_OK)
    return true;
  // Not started. A failed start may have reported its end already; it is counted once.
  if (entry.state == State::Running)
    Finish(entry, FAILED(hr) ? hr : E_FAIL);
  EndIfDone();
  return false;
}

HRESULT CResetReader::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type != ptResetting)
    return S_OK;
  CComPtr<IUnknown> key = ComIdentity(source);
  auto it = key ? m_table.find(key.p) : m_table.end();
  // A repeated finish finds the entry no longer Running and is dropped, so m_running cannot be
  // lowered twice for one reset.
  if (it == m_table.end() || it->second.state != State::Running)
    return S_OK;
  Entry& entry = it->second;
  Unadvise(entry.reader, key.p);
  const bool synchronize = m_resetContext.options && m_resetContext.options->SynchronizeClockAfterReset;
  if (result == S_OK && synchronize && m_justStarted) {
    // The first reader back gets a moment before its clock is set; the run waits for it.
    m_justStarted = false;
    entry.state = State::Settling;
    // The plain pointer serves just as a table key; the entry's own reference keeps the reader
    // behind it alive.
    IUnknown* settling = key.p;
    m_clockPause.Start(kClockPauseMs, [this, settling] {
      auto found = m_table.find(settling);
      if (found == m_table.end() || found->second.state != State::Settling)
        return;
      SetClockThenFinish(settling);
    });
    return S_OK;
  }
  // Later readers skip the pause: of three coming back, the first waits 500 ms while the other two
  // queue at once.
  if (result == S_OK && synchronize) {
    SetClockThenFinish(key.p);
    return S_OK;
  }
  Finish(entry, result);
  EndIfDone();
  return S_OK;
}

void CResetReader::SetClockThenFinish(IUnknown* key)
{
  m_table[key].state = State::Clock;
  m_clockQueue.push_back(key);
  SetNextClock();
}

// Sets one clock at a time. While the worker is busy the loop does not run; the worker's result
// calls this again for the next key.
void CResetReader::SetNextClock()
{
  if (!m_clockCall)
    m_clockCall = std::make_unique<quarn::shell::CBackgroundCall>(&m_clockReceiver);
  while (!m_clockQueue.empty() && !m_clockCall->IsRunning()) {
    IUnknown* key = m_clockQueue.front();
    m_clockQueue.pop_front();
    auto found = m_table.find(key);
    if (found == m_table.end() || found->second.state != State::Clock)
      continue;
    const CComPtr<IProximityReader> reader = found->second.reader;
    const bool started = m_clockCall->Start([this, key, reader]() -> quarn::shell::CBackgroundCall::Done {
      SynchronizeReaderClock(reader);
      return [this, key] {
        // A new run may have emptied the table meanwhile.
        auto entry = m_table.find(key);
        if (entry != m_table.end() && entry->second.state == State::Clock) {
          Finish(entry->second, S_OK);
          EndIfDone();
        }
        SetNextClock();
      };
    });
    if (!started) {
      // No worker: the reset stands, its clock stays as it is.
      Finish(found->second, S_OK);
      EndIfDone();
    }
  }
}

// S_OK alone is success, so S_FALSE counts as failed. Callers check the entry's state first,
// because each call lowers m_running by one.
void CResetReader::Finish(Entry& entry, HRESULT result)
{
  --m_running;
  if (result == S_OK) {
    entry.state = State::Succeeded;
    return;
  }
  entry.state = State::Failed;
  ++m_failed;
  OnResetFailed(entry.reader);
}

void CResetReader::EndIfDone()
{
  if (m_starting || m_running > 0 || m_ended)
    return;
  // Set before the hook runs, so that a nested call cannot report the run again.
  m_ended = true;
  if (m_bar) {
    m_bar->Stop();
    m_bar->hide();
  }
  OnResetsFinished(m_failed, Readers());
}
