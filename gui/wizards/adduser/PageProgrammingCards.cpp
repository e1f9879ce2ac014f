/*
 * Lets the operator choose which kind of master or programmer card the holder gets. OnSetActive
 * fills the combo box from the record's present level, with the level number as item data, and
 * ShowDescription follows the selection. OnApply writes the choice back to the record, and
 * OnWizardNext does so first because the following page depends on the level.
 */
#include "PageProgrammingCards.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "AddUserShared.h"
#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/PageUserShared.h"
#include "PageUserProperties.h"
#include "PageValidPeriod.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using userwizard::IsCardLevel;
using userwizard::IsMasterLevel;
using userwizard::IsProgrammerLevel;

CPageProgrammingCards::CPageProgrammingCards(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kAddUserTitleProgramming));
  SetHeaderSubTitle(ResourceString(kAddUserSubTitleProgramming));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageProgrammingCards::OnInitPage()
{
  m_levels = new QComboBox(this);
  m_levels->setObjectName(QStringLiteral("level"));
  m_description = new QLabel(this);
  m_description->setObjectName(QStringLiteral("levelDescription"));
  m_description->setWordWrap(true);
  m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(m_levels, &QComboBox::currentIndexChanged, this, &CPageProgrammingCards::ShowDescription);
  auto* form = new QFormLayout;
  form->addRow(DialogText(kDialogId, 1409), m_levels);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_description);
  layout->addStretch();
}

int CPageProgrammingCards::OnSetActive()
{
  // Refilled on each visit, since the operator may have gone back and switched between master and
  // programmer. Clearing drops the index to -1, which ShowDescription answers with an empty text.
  m_levels->clear();
  auto add = [this](LONG level) {
    m_levels->addItem(ResourceString(kUserLevelBase + static_cast<UINT>(level)), static_cast<int>(level));
  };
  if (IsMasterLevel(m_data.record.level)) {
    for (LONG level : {ulUnlockMaster, ulNightLockMaster, ulAddMaster, ulVoidMaster, ulProgramMaster})
      add(level);
  } else {
    // The keypad and installer programmers are the installer's to give.
    if (!userwizard::AtUserLevel(m_data.context)) {
      add(ulKeypadProgrammer);
      add(ulInstallerProgrammer);
    }
    add(ulUserProgrammer);
  }
  // The first entry is the fallback when the record's level is not on offer: an installer
  // programmer opened at user level finds only ulUserProgrammer in the list.
  m_levels->setCurrentIndex(0);
  const int index = m_levels->findData(static_cast<int>(m_data.record.level));
  if (index >= 0)
    m_levels->setCurrentIndex(index);
  // Called directly because the combo box sends no signal when the index was already the wanted
  // one.
  ShowDescription();
  PostWizardButtons(kBackNext);
  return 0;
}

void CPageProgrammingCards::ShowDescription()
{
  const int level = m_levels->currentData().toInt();
  // The description's text id is 5020 plus the level number, so the level values and these texts
  // must stay in step.
  m_description->setText(m_levels->currentIndex() >= 0 ? ResourceString(5020 + static_cast<UINT>(level)) : QString());
}

int CPageProgrammingCards::OnApply()
{
  // A holder whose level is not a card level keeps it, even if the combo box still shows a choice
  // from an earlier visit.
  if (IsCardLevel(m_data.record.level) && m_levels->currentIndex() >= 0)
    m_data.record.level = static_cast<EUserLevel>(m_levels->currentData().toInt());
  return 0;
}

int CPageProgrammingCards::OnWizardNext()
{
  OnApply();
  // Programmers go directly to the readers; masters pass the valid period page first.
  return IsProgrammerLevel(m_data.record.level) ? CPageSelectReaders::kDialogId : CPageValidPeriod::kDialogId;
}

int CPageProgrammingCards::OnWizardBack()
{
  return CPageUserProperties::kDialogId;
}
