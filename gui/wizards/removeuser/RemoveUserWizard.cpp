/*
 * Assembles the remove-user wizard and runs it modally. The constructor adds the pages in the
 * order of the walk, and those that need data share one m_data, through which the card, the reader
 * selection and the results travel.
 */
#include "RemoveUserWizard.h"

#include "PageRemoveUserFinish.h"
#include "PageRemoveUserMultiple.h"
#include "PageRemoveUserProgress.h"
#include "PageRemoveUserReaders.h"
#include "PageRemoveUserSingle.h"
#include "PageRemoveUserStart.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/UserInfo.h"

#include <QDialog>

namespace {

constexpr UINT kHeaderBitmap = 214;
constexpr UINT kWatermarkBitmap = 229;

}  // namespace

// ---- the wizard ----------------------------------------------------------------------------------------

CRemoveUserWizard::CRemoveUserWizard(quarn::shell::AppContext& context, CUserInfo& records, bool allReaders,
                                     QWidget* parent)
  : CPropertySheetEx(parent), m_data(context, records, allReaders)
{
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  userwizard::SetWizardSize(*this);
  AddPage(new CPageRemoveUserStart);
  // The choice was made when m_data was built, so the number later typed on the single page does
  // not affect it.
  if (m_data.single)
    AddPage(new CPageRemoveUserSingle(m_data));
  else
    AddPage(new CPageRemoveUserMultiple(m_data));
  AddPage(new CPageRemoveUserReaders(m_data));
  AddPage(new CPageRemoveUserProgress(m_data));
  AddPage(new CPageRemoveUserFinish(m_data));
}

CRemoveUserWizard::~CRemoveUserWizard() = default;

// Returns 1 when the wizard ends as accepted and 2 when it ends in another way.
int RunRemoveUserWizard(quarn::shell::AppContext& context, QWidget* owner, CUserInfo* records, bool allReaders)
{
  if (!records)
    return -1;
  CRemoveUserWizard wizard(context, *records, allReaders, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
