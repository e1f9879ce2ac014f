/*
 * Builds the wizard's sheet with its pages and runs it modally. The pages after the start page get
 * a reference to the one data object the sheet owns, so a choice stored by one page is what the
 * later pages read.
 */
#include "NetworkSettingsWizard.h"

#include "gui/wizards/WizardTextIds.h"

#include "NetworkSettingsProgress.h"
#include "NetworkShared.h"
#include "PageNetworkSettingsFinish.h"
#include "PageNetworkSettingsNetwork.h"
#include "PageNetworkSettingsProperties.h"
#include "PageNetworkSettingsScanning.h"
#include "PageNetworkSettingsStart.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ResourceText.h"

#include <QDialog>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kBitmapHeader = 210;
constexpr UINT kBitmapWatermark = 226;

}  // namespace

// ---- the wizard ----------------------------------------------------------------------------------------

CNetworkSettingsWizard::CNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* parent)
  : CPropertySheetEx(parent), m_data(context)
{
  setObjectName(QStringLiteral("networkSettingsWizard"));
  setWindowTitle(ResourceString(kNetworkSettingsTitle));
  userwizard::SetWizardBitmaps(*this, kBitmapHeader, kBitmapWatermark);
  userwizard::SetWizardSize(*this);
  // The order of these calls is the order of the pages: the network page loads the record that the
  // properties and scanning pages then edit, so it has to come before them.
  AddPage(new CPageNetworkSettingsStart);
  AddPage(new CPageNetworkSettingsNetwork(m_data));
  AddPage(new CPageNetworkSettingsProperties(m_data));
  AddPage(new CPageNetworkSettingsScanning(m_data));
  AddPage(new CNetworkSettingsProgress(m_data));
  AddPage(new CPageNetworkSettingsFinish(m_data));
}

CNetworkSettingsWizard::~CNetworkSettingsWizard() = default;

int RunNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* owner)
{
  // exec() returns only once the sheet is closed, so the wizard and the data its pages refer to
  // can live on the stack.
  CNetworkSettingsWizard wizard(context, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 0;
}
