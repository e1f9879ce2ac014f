/*
 * Sets up the wizard around one AddUserData, which every page receives by reference, so a change
 * made on one page is seen by the next. Both constructors fill the record first and then call
 * AddPages, which notes the original card and adds the pages. RunAddUserWizard checks the
 * operator's rights, builds the wizard on a copy of the holder and turns the dialog's result into
 * 1 for accepted or 2 for anything else.
 */
#include "AddUserWizard.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageAddUserFinish.h"
#include "PageAddUserProgress.h"
#include "PageAddUserStart.h"
#include "PageProgrammingCards.h"
#include "PageSelectReaders2.h"
#include "PageUserProperties.h"
#include "PageUserTimeSchemes.h"
#include "PageUserTimezones.h"
#include "PageValidPeriod.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"

#include <QDialog>
#include <QString>

#include <memory>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kHeaderBitmap = 201;
constexpr UINT kWatermarkBitmap = 229;

}  // namespace

CAddUserWizard::CAddUserWizard(quarn::shell::AppContext& context, const CUserInfo& record, bool edit, QWidget* parent)
  : CPropertySheetEx(parent), m_data(context, edit)
{
  m_data.record.CopyFrom(record);
  AddPages();
}

CAddUserWizard::CAddUserWizard(quarn::shell::AppContext& context, IUser* user, bool edit, QWidget* parent)
  : CPropertySheetEx(parent), m_data(context, edit)
{
  if (user)
    m_data.record.SetUser(user);
  AddPages();
}

CAddUserWizard::~CAddUserWizard() = default;

void CAddUserWizard::AddPages()
{
  // Noted before any page can alter the record; in edit mode the progress page compares against
  // these to find out whether the card changed.
  m_data.originalType = m_data.record.cardType;
  m_data.originalFacility = m_data.record.facilityCode;
  m_data.originalNumber = m_data.record.cardNumber;
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  userwizard::SetWizardSize(*this);
  // In add mode this page takes index 0 and the properties page index 1, the index the finish page
  // jumps to for another user. Adding a page before the properties page would break that jump.
  if (!m_data.edit)
    AddPage(new CPageAddUserStart(m_data));
  AddPage(new CPageUserProperties(m_data));
  AddPage(new CPageUserTimezones(m_data));
  AddPage(new CPageUserTimeSchemes(m_data));
  AddPage(new CPageProgrammingCards(m_data));
  AddPage(new CPageValidPeriod(m_data));
  AddPage(new CPageSelectReaders2(m_data));
  AddPage(new CPageAddUserProgress(m_data));
  AddPage(new CPageAddUserFinish(m_data));
}

int RunAddUserWizard(quarn::shell::AppContext& context, QWidget* owner, CUserInfo* holder, bool edit)
{
  // Refused before any wizard is built, with the same result as a cancelled one. An empty holder
  // has no level to check and passes.
  if (holder && userwizard::IsInstallerOnlyLevel(holder->level) && userwizard::AtUserLevel(context)) {
    if (context.messageBox)
      context.messageBox->Show(owner, kNotAuthorized, quarn::shell::ResourceString(kNotAuthorized),
                               quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok, QString());
    return 2;
  }
  auto wizard = holder ? std::make_unique<CAddUserWizard>(context, *holder, edit, owner)
                       : std::make_unique<CAddUserWizard>(context, static_cast<IUser*>(nullptr), edit, owner);
  return wizard->exec() == QDialog::Accepted ? 1 : 2;
}
