#pragma once

#include "RemoveUserData.h"
#include "gui/wizards/PageProgress.h"
#include "gui/wizards/PageSelectReaders.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"

#include <functional>
#include <memory>
#include <vector>

class CUserInfo;

// The job runs holder by holder and reader by reader; each reader's logon and removal wait on
// the line on a worker, the record updates and the logon dialog stay on the GUI thread.
class CPageRemoveUserProgress : public CPageProgress {
  Q_OBJECT
public:
  explicit CPageRemoveUserProgress(RemoveUserData& data);
  ~CPageRemoveUserProgress() override;

protected:
  void DoWork() override;

private:
  // The next holder and reader of the job, or its end.
  void NextStep();
  // Logs the reader on, then removes the current holder's card from it.
  void RemoveFrom(CReaderInfo& reader);
  void StepDone(CReaderInfo& reader, LONG code);
  // RFID back on for every reader of the selection, then the finish page.
  void EndJob();
  // Sets RFID of every reader of the selection, on the worker; then runs afterwards.
  void SwitchRfid(bool on, std::function<void()> then);

  RemoveUserData& m_data;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  CPageSelectReaders::ReaderList m_selection;  // held while the job runs
  std::vector<CUserInfo*> m_records;
  size_t m_record = 0;
  CUserInfo* m_holder = nullptr;    // the holder of the running step
  CReaderInfo* m_reader = nullptr;  // the next reader for the current holder
  bool m_anyRemoved = false;
};
