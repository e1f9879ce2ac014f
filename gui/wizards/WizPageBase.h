// The base of every wizard page: the page contract that CPropertySheetEx drives, the
// header texts, the values shared through the wizard's value store, and the job a page runs
// with the sheet locked.
//
// Results of the contract: OnSetActive 0 shows the page, -1 skips it in the direction of
// travel, a dialog id shows that page instead; OnWizardBack and OnWizardNext -1 stay, 0 go
// to the adjacent page, a dialog id goes to that page; OnWizardFinish 0 lets the sheet
// close; OnKillActive 0 lets the page be left; OnQueryCancel non-zero refuses the cancel;
// OnApply non-zero refuses the commit.
#pragma once

#include "WizardValueStore.h"

#include <QString>
#include <QWidget>

class CPropertySheetEx;

class CWizPageBase : public QWidget {
  Q_OBJECT
public:
  // The store may be absent: reads then give false, 0, an empty string or VT_EMPTY and
  // writes do nothing.
  explicit CWizPageBase(int dialogId, CWizardValueStore* store = nullptr, QWidget* parent = nullptr);
  ~CWizPageBase() override;

  int GetDialogId() const { return m_dialogId; }
  CPropertySheetEx* GetSheet() const { return m_sheet; }
  bool IsCreated() const { return m_created; }

  const QString& GetHeaderTitle() const { return m_headerTitle; }
  const QString& GetHeaderSubTitle() const { return m_headerSubTitle; }
  void SetHeaderTitle(const QString& text);
  void SetHeaderSubTitle(const QString& text);
  // An exterior page (start and end pages): no header, the watermark at its left.
  bool IsExterior() const { return m_exterior; }
  void SetExterior(bool exterior) { m_exterior = exterior; }

  // The contract.
  virtual int OnSetActive() { return 0; }
  virtual int OnKillActive() { return 0; }
  virtual int OnApply() { return 0; }
  virtual void OnReset() {}
  virtual int OnQueryCancel() { return m_cancelAllowed ? 0 : 1; }
  virtual int OnWizardBack() { return 0; }
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardFinish() { return 0; }
  virtual void OnHelp() {}

  // Values of the wizard's store ("key" null: this run only).
  bool HasValue(std::u16string_view name, const char16_t* key = nullptr) const;
  CComVariant GetValue(std::u16string_view name, const char16_t* key = nullptr) const;
  // The value changed to the type; a missing value or one that cannot be changed reads as
  // false, 0 or an empty string. GetBool is true only for VARIANT_TRUE.
  bool GetBool(std::u16string_view name, const char16_t* key = nullptr) const;
  int GetInt(std::u16string_view name, const char16_t* key = nullptr) const;
  int GetStoredInt(std::u16string_view name) const { return GetInt(name); }
  QString GetString(std::u16string_view name, const char16_t* key = nullptr) const;
  void SetValue(std::u16string_view name, const VARIANT& value, const char16_t* key = nullptr);
  void SetBool(std::u16string_view name, bool value, const char16_t* key = nullptr);
  void SetString(std::u16string_view name, const QString& text, const char16_t* key = nullptr);
  void StoreInt(std::u16string_view name, int number, const char16_t* key = nullptr);
  // Stores the number for this run only; with keep set and a non-zero value already there,
  // leaves it and returns false.
  bool SetInt(std::u16string_view name, int number, bool keep = false);
  // Reader lists, shared with the pages that read them (this run only).
  CWizardValueStore::ReaderList GetReaderList(std::u16string_view name) const;
  bool SetReaderList(std::u16string_view name, CWizardValueStore::ReaderList list, bool keep = false);

  // A page's job: StartWork after the current event, the sheet locked until EndWork.
  bool IsRunning() const { return m_running; }

protected:
  // Once, before the page's first activation: builds what depends on the wizard's state.
  virtual void OnInitPage() {}
  // The job: started by PostStartWork with the wizard buttons off and Cancel and close
  // forbidden; it commits the pages first (GetSheet()->Apply()) when it needs their data,
  // runs on events, and ends with EndWork.
  virtual void DoWork() {}

  void SetCancelAllowed(bool allowed) { m_cancelAllowed = allowed; }
  void PostWizardButtons(int flags);
  void PostStartWork();
  // Ends the job: Cancel and close allowed again, then the sheet shows that page.
  void EndWork(int dialogId);
  // Ends the job and stays on this page (its rows and texts as the job left them).
  void EndWorkHere();

private:
  friend class CPropertySheetEx;
  void Create();
  void StartWork();

  int m_dialogId;
  CWizardValueStore* m_store;
  CPropertySheetEx* m_sheet = nullptr;
  QString m_headerTitle;
  QString m_headerSubTitle;
  bool m_exterior = false;
  bool m_cancelAllowed = true;
  bool m_created = false;
  bool m_running = false;
};
