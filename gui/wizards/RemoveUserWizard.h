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

#include "gui/shell/base/ReaderInfo.h"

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
  CUserInfo& records;  // borrowed from the caller
  const bool allReaders;
  const bool single;  // the first record had no card number
  bool repeat = false;  // another card: the single page empties its number
  bool noReaders = false;  // the last job had no reader to work on
  // The reader selection, given by the reader page and taken by the job.
  CPageSelectReaders::ReaderList selection;
  // Per record (in list order) the results of the last job, each code as tag.
  std::vector<std::unique_ptr<CReaderInfo>> results;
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

class CPageRemoveUserProgress : public CPageProgress {
  Q_OBJECT
public:
  explicit CPageRemoveUserProgress(RemoveUserData& data);

protected:
  void DoWork() override;

private:
  // Removes the record's card through the database; the result code.
  LONG RemoveCard(IUserDatabase* database, const CUserInfo& record);

  RemoveUserData& m_data;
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
