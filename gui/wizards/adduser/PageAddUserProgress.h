#pragma once

#include "AddUserData.h"
#include "gui/wizards/PageProgress.h"
#include "gui/wizards/PageSelectReaders.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"

#include <memory>

class CPageAddUserProgress : public CPageProgress {
  Q_OBJECT
public:
  explicit CPageAddUserProgress(AddUserData& data);
  int OnSetActive() override;

protected:
  void DoWork() override;

private:
  // The job runs reader by reader: each reader's logon and writes wait on the line on a
  // worker; the records, the logon dialog and the page stay on the GUI thread.
  void NextReader();
  // Logs the reader on, then writes the record to it.
  void WriteUser(CReaderInfo& reader);
  void ReaderDone(CReaderInfo& reader, LONG code);
  void EndJob();

  AddUserData& m_data;
  CPageSelectReaders::ReaderList m_selection;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  CReaderInfo* m_position = nullptr;  // the next reader of the job
  bool m_refused = false;
};
