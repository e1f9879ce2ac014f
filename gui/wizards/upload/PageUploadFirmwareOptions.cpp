/*
 * Lets the user choose between one package file and separate files, and passes the choice on
 * through the wizard's value store. The page opens with the choice saved in the user's registry
 * key; Next stores UploadFRM and UploadOSQAP as exact opposites and saves the choice for the next
 * run.
 */
#include "PageUploadFirmwareOptions.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "UploadShared.h"

#include "DialogText.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/ResourceText.h"
#include "platform/registry/Registry.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using upload_pages::OpenUserKey;

namespace {

// A missing key and a missing or unreadable value both give the fallback, so a first run needs no
// settings.
DWORD UserDword(const char16_t* name, DWORD fallback)
{
  CRegistry key;
  DWORD value = fallback;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) != ERROR_SUCCESS ||
      key.QueryDWORD(name, value) != ERROR_SUCCESS)
    return fallback;
  return value;
}

}  // namespace

CPageUploadFirmwareOptions::CPageUploadFirmwareOptions(CWizardValueStore* store) : CWizPageBase(kDialogId, store)
{
  SetHeaderTitle(ResourceString(kUploadTitleForm));
  SetHeaderSubTitle(ResourceString(kUploadSubTitleForm));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareOptions::OnInitPage()
{
  // Both radio buttons have the page as parent, which makes Qt keep them exclusive.
  m_package = new QRadioButton(DialogText(kDialogId, 1808), this);
  m_package->setObjectName(QStringLiteral("packageForm"));
  m_separate = new QRadioButton(DialogText(kDialogId, 1807), this);
  m_separate->setObjectName(QStringLiteral("separateForm"));
  m_turbo = new QCheckBox(DialogText(kDialogId, 1809), this);
  m_turbo->setObjectName(QStringLiteral("turboMode"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_package);
  layout->addWidget(m_separate);
  layout->addSpacing(fontMetrics().height());
  layout->addWidget(m_turbo);
  layout->addStretch();
  (UserDword(u"LastUploadedFRM", 1) == 1 ? m_package : m_separate)->setChecked(true);
  m_turbo->setVisible(UserDword(u"TurboModeAllowedForUpload", 0) != 0);
}

int CPageUploadFirmwareOptions::OnSetActive()
{
  PostWizardButtons(kBackNext);
  return 0;
}

int CPageUploadFirmwareOptions::OnWizardNext()
{
  const bool package = m_package->isChecked();
  SetBool(u"UploadOSQAP", !package);
  SetBool(u"UploadFRM", package);
  // The box is hidden unless the registry allows turbo mode, and a hidden box stores nothing.
  if (m_turbo->isVisible() && m_turbo->isChecked())
    SetBool(u"TurboMode", true);
  // Saved as 1 or 0; on the next run only 1 selects the package again.
  CRegistry key;
  if (OpenUserKey(key))
    key.SetDWORD(u"LastUploadedFRM", package ? 1 : 0);
  return 0;
}
