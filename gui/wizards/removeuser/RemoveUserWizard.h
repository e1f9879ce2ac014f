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

#include "RemoveUserData.h"
#include "gui/wizards/PropertySheetEx.h"

#include <QWidget>

class CUserInfo;

namespace quarn::shell {
class AppContext;
}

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
