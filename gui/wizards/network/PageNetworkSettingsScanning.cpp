#include "PageNetworkSettingsScanning.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"
#include "gui/wizards/AddressBox.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QVBoxLayout>
#include <QSpinBox>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kScanNetwork = 3024;
constexpr UINT kFromLabel = 3025;
constexpr UINT kToLabel = 3026;

}  // namespace

CPageNetworkSettingsScanning::CPageNetworkSettingsScanning(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kNetworkSettingsTitle));
  SetHeaderTitle(ResourceString(kNetworkSettingsTitleScanning));
  SetHeaderSubTitle(ResourceString(kNetworkSettingsSubTitleScanning));
}

void CPageNetworkSettingsScanning::OnInitPage()
{
  m_scan = new QCheckBox(DialogText(kDialogId, kScanNetwork), this);
  m_scan->setObjectName(QStringLiteral("scanNetwork"));
  m_from = new CAddressBox(this);
  m_from->setObjectName(QStringLiteral("fromAddress"));
  m_to = new CAddressBox(this);
  m_to->setObjectName(QStringLiteral("toAddress"));
  for (CAddressBox* box : {m_from, m_to}) {
    // A number above the highest address becomes the highest when the field is left.
    connect(box, &QSpinBox::editingFinished, box, [box] {
      if (box->value() > CAddressBox::kMaxAddress)
        box->setValue(CAddressBox::kMaxAddress);
    });
  }
  connect(m_scan, &QCheckBox::toggled, this, [this] { EnableRange(); });

  auto* range = new QFormLayout;
  range->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  range->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  range->addRow(DialogText(kDialogId, kFromLabel), m_from);
  range->addRow(DialogText(kDialogId, kToLabel), m_to);
  range->setContentsMargins(fontMetrics().averageCharWidth() * 3, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_scan);
  layout->addLayout(range);
  layout->addStretch();
}

void CPageNetworkSettingsScanning::EnableRange()
{
  const bool on = m_scan->isChecked();
  m_from->setEnabled(on);
  m_to->setEnabled(on);
}

int CPageNetworkSettingsScanning::OnSetActive()
{
  PostWizardButtons(kBackNext);
  m_from->setValue(m_data.record.scanStart);
  m_to->setValue(m_data.record.scanEnd);
  m_scan->setChecked(m_data.record.scan);
  EnableRange();
  return 0;
}

int CPageNetworkSettingsScanning::OnApply()
{
  // The addresses are taken as they stand: a start above the end is the operator's to keep
  // (the network's scan then reports the range as invalid). A number still above the highest
  // address (the field not yet left) is the highest.
  m_data.record.scan = m_scan->isChecked();
  m_data.record.scanStart = static_cast<SHORT>(std::min(m_from->value(), CAddressBox::kMaxAddress));
  m_data.record.scanEnd = static_cast<SHORT>(std::min(m_to->value(), CAddressBox::kMaxAddress));
  return 0;
}
