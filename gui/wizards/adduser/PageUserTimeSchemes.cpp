/*
 * Lets the user pick a time scheme and previews it in a read-only grid. The combo box holds each
 * scheme's name with its id; a new selection loads that scheme and draws it. OnSetActive selects a
 * row from the record or the folder filter, and OnApply stores the chosen id as the record's user
 * group. When time schemes are not in use, activation names the valid period page instead.
 */
#include "PageUserTimeSchemes.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "AddUserShared.h"
#include "gui/wizards/PageUserShared.h"
#include "PageUserProperties.h"
#include "PageValidPeriod.h"

#include "DialogText.h"
#include "gui/controls/TimeZonesCtrl.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QVBoxLayout>

#include <memory>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using userwizard::IsCardLevel;

CPageUserTimeSchemes::CPageUserTimeSchemes(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kAddUserTitleTimeScheme));
  SetHeaderSubTitle(ResourceString(kAddUserSubTitleTimeScheme));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageUserTimeSchemes::OnInitPage()
{
  constexpr int kDayNames = 90;
  constexpr int kQuarter = 4;
  m_grid = new CTimeZonesCtrl(this);
  m_grid->setObjectName(QStringLiteral("timeSchemeGrid"));
  // This is a copy, so the changes take effect only through SetLayout below.
  CTimeZonesCtrl::Layout layout = m_grid->GetLayout();
  // Without the legend: the day and night marks above the grid and the hour labels below it.
  layout.gridLeft = kDayNames;
  layout.gridTop = 30;
  layout.iconTop = 3;
  layout.rightMargin = 0;
  layout.bottomMargin = 22;
  layout.labelOffset = 3;
  layout.dayNameLeft = 2;
  m_grid->SetLayout(layout);
  m_grid->SetShowLegend(false);
  m_grid->SetReadOnly(true);
  m_grid->SetBackgroundColor(palette().color(QPalette::Window));
  m_grid->SetText(CTimeZonesCtrl::TextAllowed, ResourceString(kAccessAllowed));
  m_grid->SetText(CTimeZonesCtrl::TextDenied, ResourceString(kAccessDenied));
  for (int day = 0; day < 7; ++day)
    m_grid->SetText(day, ResourceString(kFirstDay + static_cast<UINT>(day)));
  // 96 * 4 + 1 gives 385, so the grid needs at least 90 + 385 = 475 by 7 * 24 + 30 + 22 = 220.
  const int gridWidth = 96 * kQuarter + 1;
  m_grid->setMinimumSize(kDayNames + gridWidth, 7 * 24 + layout.gridTop + layout.bottomMargin);

  m_schemes = new QComboBox(this);
  m_schemes->setObjectName(QStringLiteral("timeScheme"));
  m_schemes->setFixedWidth(gridWidth);
  const std::unique_ptr<CTimeSchemeInfo> schemes = LoadTimeSchemeList(false);
  for (const CTimeSchemeInfo* scheme = schemes.get(); scheme; scheme = scheme->GetNext())
    m_schemes->addItem(QString::fromStdU16String(scheme->GetName()), static_cast<int>(scheme->GetId()));
  // Connected after the fill, because the first item added to an empty combo box becomes current
  // and would already load a scheme.
  connect(m_schemes, &QComboBox::currentIndexChanged, this, &CPageUserTimeSchemes::ShowSelectedScheme);

  auto* row = new QHBoxLayout;
  auto* label = new QLabel(DialogText(kDialogId, 3031), this);
  // The label is as wide as the day name column and the row has no spacing, so the combo box lines
  // up with the grid.
  label->setFixedWidth(kDayNames);
  row->setSpacing(0);
  row->addWidget(label);
  row->addWidget(m_schemes);
  row->addStretch();
  auto* page = new QVBoxLayout(this);
  page->addLayout(row);
  page->addWidget(m_grid, 1);
}

int CPageUserTimeSchemes::OnSetActive()
{
  if (!UseTimeSchemes())
    return CPageValidPeriod::kDialogId;
  const int preselected = m_data.FolderFilter();
  int index = -1;
  // The first row that matches either id wins. With rows 1, 2, 3, user group 3 and folder filter
  // 2, the row of scheme 2 is taken. Without a match the first row is used, and an empty list
  // gives -1.
  for (int i = 0; i < m_schemes->count() && index < 0; ++i) {
    const int id = m_schemes->itemData(i).toInt();
    if (id == m_data.record.userGroup || (preselected != -1 && id == preselected))
      index = i;
  }
  m_schemes->setCurrentIndex(index >= 0 ? index : (m_schemes->count() > 0 ? 0 : -1));
  // Called directly, since the signal does not fire when the index stays the same.
  ShowSelectedScheme();
  PostWizardButtons(kBackNext);
  return 0;
}

void CPageUserTimeSchemes::ShowSelectedScheme()
{
  CTimeSchemeInfo scheme;
  // If nothing is selected or the load fails, the grid keeps what it showed before.
  if (m_schemes->currentIndex() >= 0 && scheme.Load(static_cast<SHORT>(m_schemes->currentData().toInt())))
    scheme.FillTimeZonesCtrl(m_grid);
}

int CPageUserTimeSchemes::OnApply()
{
  // A record with a card level keeps its user group, whatever is selected here.
  if (!IsCardLevel(m_data.record.level) && m_schemes->currentIndex() >= 0)
    m_data.record.userGroup = m_schemes->currentData().toInt();
  return 0;
}

int CPageUserTimeSchemes::OnWizardNext()
{
  OnApply();
  return CPageValidPeriod::kDialogId;
}

int CPageUserTimeSchemes::OnWizardBack()
{
  // Goes past the time zones page, which would name this page again while schemes are in use.
  return CPageUserProperties::kDialogId;
}
