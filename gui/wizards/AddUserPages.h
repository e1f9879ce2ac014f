// The pages of the add-user wizard. They share one card holder record (AddUserData), owned
// by the wizard: the input pages fill it, the reader page lends it the reader selection,
// the progress page writes it to each selected reader and the finish page lists one
// result per reader.
//
// Flows (results of Back and Next are dialog ids): users go properties -> time zones ->
// readers without time schemes, properties -> time schemes -> valid period -> readers with
// them; masters go properties -> programming cards -> valid period (time schemes only) ->
// readers; programmers go properties -> programming cards -> readers.
#pragma once

#include "CardTypeBaseDlg.h"
#include "PageProgress.h"
#include "PageSelectReaders.h"
#include "PageUserShared.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/UserInfo.h"

#include <atomic>
#include <memory>
#include <string>

class CNoteCtrl;
class CTimeZonesCtrl;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStandardItemModel;
class QTimeEdit;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

// Per-reader results of the add-user job.
enum EAddUserResult {
  auSuccess = 0,
  auNoUserDatabase = 1,
  auNotLoggedOn = 2,
  auNoProgrammingCards = 3,
  auFailed = 4,
};

struct AddUserData {
  AddUserData(quarn::shell::AppContext& context, bool edit) : context(context), edit(edit) {}

  quarn::shell::AppContext& context;
  const bool edit;
  // With the records of the same card on other readers after it. Its reader list carries
  // the reader selection from the reader page's Next to the progress page, then the job's
  // results (one record per reader, its code as tag).
  CUserInfo record;
  // The card the holder had when an edit started: a changed card replaces it on the readers.
  ECardType originalType = static_cast<ECardType>(0);
  std::u16string originalFacility;
  std::u16string originalNumber;

  // The caption of the pages: "Edit User" in edit mode, else the dialog's own.
  QString Caption(int dialogId) const;
  // The folder filter (a level or a user group) of the users folder selected in the reader
  // view, in add mode only; -1 otherwise.
  int FolderFilter() const;
};

class CPageAddUserStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 425;
  explicit CPageAddUserStart(AddUserData& data);
};

class CPageUserProperties : public CCardTypeBaseDlg {
  Q_OBJECT
public:
  static constexpr int kDialogId = 424;
  explicit CPageUserProperties(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  // Enables the kind radios for the card, and Next when the card is valid.
  void Validate();
  void ShowDoubleNames();

  AddUserData& m_data;
  QComboBox* m_cardType = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_number = nullptr;
  QLineEdit* m_name = nullptr;
  QRadioButton* m_userCard = nullptr;
  QRadioButton* m_programmingCard = nullptr;
  QRadioButton* m_programmingPad = nullptr;
  CNoteCtrl* m_note = nullptr;
};

class CPageUserTimezones : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 426;
  explicit CPageUserTimezones(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  AddUserData& m_data;
  QRadioButton* m_day = nullptr;
  QRadioButton* m_night = nullptr;
  QRadioButton* m_both = nullptr;
};

class CPageUserTimeSchemes : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 347;
  explicit CPageUserTimeSchemes(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void ShowSelectedScheme();

  AddUserData& m_data;
  QComboBox* m_schemes = nullptr;
  CTimeZonesCtrl* m_grid = nullptr;
};

class CPageProgrammingCards : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 423;
  explicit CPageProgrammingCards(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void ShowDescription();

  AddUserData& m_data;
  QComboBox* m_levels = nullptr;
  QLabel* m_description = nullptr;
};

class CPageValidPeriod : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 453;
  explicit CPageValidPeriod(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void EnablePeriod();
  void DateChanged();

  AddUserData& m_data;
  QRadioButton* m_always = nullptr;
  QRadioButton* m_between = nullptr;
  QDateEdit* m_fromDate = nullptr;
  QTimeEdit* m_fromTime = nullptr;
  QDateEdit* m_toDate = nullptr;
  QTimeEdit* m_toTime = nullptr;
  CNoteCtrl* m_note = nullptr;
};

class CPageSelectReaders2 : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageSelectReaders2(AddUserData& data);
  ~CPageSelectReaders2() override;  // stops a lookup after the reader it asks, without waiting
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  // True while the readers not yet known to hold the edited card are asked for it.
  bool IsLookingForHolders() const;

protected:
  void OnInitPage() override;
  void OnReadersFilled() override;

private:
  // Edit mode: asks every reader not ticked whether it holds the card, away from the GUI
  // thread; the holders are ticked and locked as the ones the record named. Next waits.
  void LookForHolders();

  AddUserData& m_data;
  QLabel* m_looking = nullptr;
  std::shared_ptr<std::atomic<bool>> m_stopLookup = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<quarn::shell::CBackgroundCall> m_lookup;
};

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

class CPageAddUserFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 422;
  explicit CPageAddUserFinish(AddUserData& data);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  AddUserData& m_data;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
  QLabel* m_summary = nullptr;
  QCheckBox* m_addAnother = nullptr;
};
