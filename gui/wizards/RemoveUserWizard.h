// The remove-user wizard: removes card holders from the user databases of the readers the
// operator picks and shows, per holder and reader, what happened. With a list of holders
// (the users pane) it shows the list for confirmation; with one empty record it asks for a
// card (the single form) and can repeat for a further card.
//
// With the all-readers flag each holder is removed only from the reader that holds it (its
// API user's reader, when ticked); without it each holder's card is removed from every
// ticked reader. Holders that came from one reader's list start with only their readers
// ticked; otherwise every reader starts ticked.
#pragma once

#include "CardTypeBaseDlg.h"
#include "PageProgress.h"
#include "PageSelectReaders.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"

#include <functional>
#include <memory>
#include <vector>

class CUserInfo;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

// Per holder and reader results of the job.
enum ERemoveUserResult {
  ruRemoved = 0,
  ruNoUserDatabase = 1,
  ruNotLoggedOn = 2,
  ruNotFound = 3,
  ruInstallerOnly = 4,
  ruFailed = 5,
};

struct RemoveUserData {
  RemoveUserData(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders);

  quarn::shell::AppContext& context;
  // Borrowed from the caller. The first record's reader list receives the reader selection;
  // during the job every record collects its results (one per reader, code as tag) in its own.
  CUserInfo& records;
  const bool allReaders;
  const bool single;  // the first record had no card number
  bool repeat = false;  // another card: the single page empties its number
  bool noReaders = false;  // the last job had no reader to work on
};

class CPageRemoveUserStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 436;
  CPageRemoveUserStart();
};

class CPageRemoveUserMultiple : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 434;
  explicit CPageRemoveUserMultiple(RemoveUserData& data);
  int OnSetActive() override;

protected:
  void OnInitPage() override;

private:
  RemoveUserData& m_data;
  QStandardItemModel* m_rows = nullptr;
};

class CPageRemoveUserSingle : public CCardTypeBaseDlg {
  Q_OBJECT
public:
  static constexpr int kDialogId = 435;
  explicit CPageRemoveUserSingle(RemoveUserData& data);
  int OnSetActive() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  bool IsValid();
  void Validate();

  RemoveUserData& m_data;
  QComboBox* m_cardType = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_number = nullptr;
};

class CPageRemoveUserReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageRemoveUserReaders(RemoveUserData& data);
  int OnApply() override;

private:
  RemoveUserData& m_data;
};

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

class CPageRemoveUserFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 433;
  explicit CPageRemoveUserFinish(RemoveUserData& data);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  RemoveUserData& m_data;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_summary = nullptr;
  QCheckBox* m_removeAnother = nullptr;
};

class CRemoveUserWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  // records: borrowed for the wizard's life; its first record decides the form.
  CRemoveUserWizard(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders, QWidget* parent = nullptr);
  ~CRemoveUserWizard() override;

  bool IsSingleForm() const { return m_data.single; }

private:
  RemoveUserData m_data;
};

// Runs the remove-user wizard modally over owner (the launcher's entry); -1 without records.
int RunRemoveUserWizard(quarn::shell::AppContext& context, QWidget* owner, CUserInfo* records, bool allReaders);
