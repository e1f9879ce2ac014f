// The add-user wizard: puts one card holder into the user databases of the readers the
// operator picks, or changes a holder the readers already hold (edit mode), and shows one
// result line per reader. Its pages share the holder's record (AddUserData.h).
//
// Edit mode leaves out the start page, keeps the card number, ticks and locks the readers
// that hold the card, and replaces a changed card on those readers.
#pragma once

#include "AddUserData.h"
#include "gui/wizards/PropertySheetEx.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/UserInfo.h"

#include <QWidget>

namespace quarn::shell {
class AppContext;
}

class CAddUserWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  // A copy of the record and the records after it (the same card on other readers).
  CAddUserWizard(quarn::shell::AppContext& context, const CUserInfo& record, bool edit, QWidget* parent = nullptr);
  // The record of the API user, or an empty one.
  CAddUserWizard(quarn::shell::AppContext& context, IUser* user, bool edit, QWidget* parent = nullptr);
  ~CAddUserWizard() override;

  const CUserInfo& Record() const { return m_data.record; }
  // The results of the last job: one record per reader, its code as tag.
  const CReaderInfo* Results() const { return m_data.record.Readers().get(); }

private:
  void AddPages();

  AddUserData m_data;
};

// Runs the add-user wizard modally over owner (the launcher's entry). A holder of a level
// that only an installer may change is refused for an account at user level (message 4022).
int RunAddUserWizard(quarn::shell::AppContext& context, QWidget* owner, CUserInfo* holder, bool edit);
