/*
 * Lets the user choose day, night or day and night access, which is stored directly as the
 * record's level. It serves installations without time schemes; with them, activation names the
 * scheme page instead. OnSetActive ticks the radio for the level and OnApply translates the tick
 * back.
 */
#include "PageUserTimezones.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "AddUserShared.h"
#include "gui/wizards/PageUserShared.h"
#include "PageUserTimeSchemes.h"
#include "PageValidPeriod.h"

#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <QVBoxLayout>

using namespace quarn::wizards::text;

using adduser_pages::Radio;
using quarn::shell::ResourceString;
using userwizard::IsCardLevel;

namespace {

// The level of a ticked day, night or both radio; Day 0, both 1, night 2.
constexpr LONG kDayLevel = ulNormalUser;
constexpr LONG kBothLevel = ulSpecialUser;
constexpr LONG kNightLevel = ulNightLockOnlyUser;

}  // namespace

CPageUserTimezones::CPageUserTimezones(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kAddUserTitleAccess));
  SetHeaderSubTitle(ResourceString(kAddUserSubTitleAccess));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageUserTimezones::OnInitPage()
{
  m_day = Radio(kDialogId, 1411, "dayAccess", this);
  m_night = Radio(kDialogId, 1412, "nightAccess", this);
  m_both = Radio(kDialogId, 1413, "dayAndNightAccess", this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_day);
  layout->addWidget(m_night);
  layout->addWidget(m_both);
  layout->addStretch();
}

int CPageUserTimezones::OnSetActive()
{
  if (UseTimeSchemes())
    return CPageUserTimeSchemes::kDialogId;
  const int filter = m_data.FolderFilter();
  // A folder filter takes precedence over the record: with filter 2 and level 0 the night radio is
  // ticked. A filter of -1 means none is set.
  const LONG level = filter != -1 ? filter : static_cast<LONG>(m_data.record.level);
  // A level outside these three changes no radio.
  if (level == kDayLevel)
    m_day->setChecked(true);
  else if (level == kBothLevel)
    m_both->setChecked(true);
  else if (level == kNightLevel)
    m_night->setChecked(true);
  PostWizardButtons(kBackNext);
  return 0;
}

int CPageUserTimezones::OnApply()
{
  CUserInfo& record = m_data.record;
  // A card level must survive this page, since the radios know only the three access levels and
  // would overwrite it.
  if (IsCardLevel(record.level))
    return 0;
  if (m_day->isChecked())
    record.level = static_cast<EUserLevel>(kDayLevel);
  else if (m_night->isChecked())
    record.level = static_cast<EUserLevel>(kNightLevel);
  else if (m_both->isChecked())
    record.level = static_cast<EUserLevel>(kBothLevel);
  return 0;
}

int CPageUserTimezones::OnWizardNext()
{
  OnApply();
  return CPageValidPeriod::kDialogId;
}
