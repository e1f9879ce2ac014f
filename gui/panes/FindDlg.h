// The find sheet: the events page and the users page turn the operator's input into the
// criteria of the API's Search. The page shown when OK is pressed decides what is searched.
#pragma once

#include "FindCriteria.h"

#include "gui/wizards/CardTypeBaseDlg.h"
#include "gui/wizards/PropertySheetEx.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;

namespace quarn::shell {
class AppContext;
}

namespace quarn::panes {

// The part both pages share: the name and card fields, their mutual exclusion, the
// all-readers box and the check of the card input.
class CFindPageBase : public CCardTypeBaseDlg {
  Q_OBJECT
public:
  CFindPageBase(int dialogId, quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent);

  QLineEdit* NameEdit() const { return m_name; }
  QComboBox* CardTypeCombo() const { return m_cardTypeCombo; }
  QLineEdit* FacilityEdit() const { return m_facility; }
  QLineEdit* CardNumberEdit() const { return m_cardNumber; }
  QCheckBox* AllReadersBox() const { return m_allReaders; }

  int OnApply() override;

protected:
  // Builds the page: the name and card controls with these ids, the page's own part that
  // makeExtra builds (may be null) under them, then the all-readers box. The controls are
  // made in the order they are shown, so that the focus starts on the name field and Tab
  // goes down the page.
  void BuildCommon(UINT nameId, UINT cardTypeId, UINT facilityId, UINT cardNumberId, UINT allReadersId,
                   UINT cardGroupId, const std::function<QWidget*()>& makeExtra);
  void OnInitPage() override;
  virtual void UpdateEnabling();
  // The page's own criteria after the common ones (flags and User are set).
  virtual void FillCriteria(SearchCriteria& criteria) = 0;
  virtual LONG SearchFlags() const = 0;

  quarn::shell::AppContext& m_context;
  SearchCriteria& m_criteria;
  QLineEdit* m_name = nullptr;
  QComboBox* m_cardTypeCombo = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_cardNumber = nullptr;
  QCheckBox* m_allReaders = nullptr;
  UINT m_dialog;
};

class CFindEvents : public CFindPageBase {
  Q_OBJECT
public:
  CFindEvents(quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent = nullptr);
  QComboBox* EventTypeCombo() const { return m_eventType; }
  QCheckBox* UseDatesBox() const { return m_useDates; }
  QDateEdit* FromDate() const { return m_from; }
  QDateEdit* ToDate() const { return m_to; }

protected:
  void FillCriteria(SearchCriteria& criteria) override;
  LONG SearchFlags() const override { return sfEvents | sfSearchAsync; }

private:
  // The event type and date range part under the name and card fields.
  QWidget* BuildEventChoices();

  QComboBox* m_eventType = nullptr;
  QCheckBox* m_useDates = nullptr;
  QDateEdit* m_from = nullptr;
  QDateEdit* m_to = nullptr;
};

class CFindUsers : public CFindPageBase {
  Q_OBJECT
public:
  CFindUsers(quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent = nullptr);
  QComboBox* LevelCombo() const { return m_level; }

protected:
  void UpdateEnabling() override;
  void FillCriteria(SearchCriteria& criteria) override;
  LONG SearchFlags() const override { return sfUsers | sfSearchAsync; }

private:
  QComboBox* m_level = nullptr;
};

class CFindDlg : public CPropertySheetEx {
  Q_OBJECT
public:
  CFindDlg(quarn::shell::AppContext& context, int startPage, QWidget* parent = nullptr);

  CFindEvents* EventsPage() const { return m_events; }
  CFindUsers* UsersPage() const { return m_users; }
  // The criteria the sheet ended with.
  void GetSearchCriteria(LONG* flags, VARIANT* user, VARIANT* range, VARIANT* startDate, VARIANT* endDate) const;
  const SearchCriteria& Criteria() const { return m_criteria; }

private:
  SearchCriteria m_criteria;
  CFindEvents* m_events;
  CFindUsers* m_users;
};

}  // namespace quarn::panes
