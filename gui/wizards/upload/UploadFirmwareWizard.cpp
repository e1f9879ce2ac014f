/*
 * Puts the upload wizard together and runs it. The pages are added in the order the user walks
 * through them, and those after the start page share m_store, through which one page's choices
 * reach the next. The start page asks for nothing and so gets no store.
 */
#include "UploadFirmwareWizard.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageUploadFirmwareFiles.h"
#include "PageUploadFirmwareFinish.h"
#include "PageUploadFirmwareOptions.h"
#include "PageUploadFirmwareSelectReaders.h"
#include "PageUploadFirmwareStart.h"
#include "UploadShared.h"
#include "gui/wizards/PageUploadProgress.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ResourceText.h"

#include <QDialog>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kHeaderBitmap = 221;
constexpr UINT kWatermarkBitmap = 228;

}  // namespace

// ---- the wizard ------------------------------------------------------------------------------------------

CUploadFirmwareWizard::CUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* parent)
  : CPropertySheetEx(parent)
{
  setObjectName(QStringLiteral("uploadFirmwareWizard"));
  setWindowTitle(ResourceString(kUploadCaption));
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  userwizard::SetWizardSize(*this);
  AddPage(new CPageUploadFirmwareStart);
  AddPage(new CPageUploadFirmwareOptions(&m_store));
  AddPage(new CPageUploadFirmwareFiles(context, &m_store));
  AddPage(new CPageUploadFirmwareSelectReaders(context, &m_store));
  // Kept in a member as well, since ProgressPage hands it out. It is given the finish page's id,
  // so both must belong to the same sheet.
  m_progress = new CPageUploadProgress(context, &m_store, CPageUploadFirmwareFinish::kDialogId, -1, true,
                                       kUploadCaption);
  AddPage(m_progress);
  AddPage(new CPageUploadFirmwareFinish(context, &m_store));
}

CUploadFirmwareWizard::~CUploadFirmwareWizard() = default;

int RunUploadFirmwareWizard(quarn::shell::AppContext& context, QWidget* owner)
{
  CUploadFirmwareWizard wizard(context, owner);
  // Any result other than Accepted, such as a cancelled wizard, gives 2.
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
