/*
 * Builds the transfer wizard from its six pages and runs it as a modal dialog. The constructor
 * first fills m_info from the caller's arguments, then gives a reference to it to each page after
 * the welcome page, so what one page stores is what the later ones read.
 */
#include "TransferSettingsWizard.h"

#include "PageTransferSettingsFinish.h"
#include "PageTransferSettingsOptions.h"
#include "PageTransferSettingsProgress.h"
#include "PageTransferSettingsSelectReaders.h"
#include "PageTransferSettingsSource.h"
#include "PageTransferSettingsStart.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"

#include <QDialog>
#include <QFontMetrics>

namespace {

constexpr UINT kHeaderBitmap = 220;
constexpr UINT kWatermarkBitmap = 227;

}  // namespace

// ---- the wizard ----------------------------------------------------------------------------------------

CTransferSettingsWizard::CTransferSettingsWizard(quarn::shell::AppContext& context, DWORD flags,
                                                 const std::u16string& file, IUnknown* document, int startPage,
                                                 QWidget* parent)
  : CPropertySheetEx(parent), m_info(context)
{
  m_info.Init(flags, file, document);
  userwizard::SetWizardBitmaps(*this, kHeaderBitmap, kWatermarkBitmap);
  // Wider than the user wizards: the preview shows five columns of a user.
  const QFontMetrics metrics(font());
  // Measured in characters and lines of the current font, so the size follows the font.
  resize(metrics.averageCharWidth() * 112, metrics.lineSpacing() * 28);
  // The order matters: the start page is given as a position in it, 0 for welcome, 1 for source
  // and 2 for options.
  AddPage(new CPageTransferSettingsStart);
  AddPage(new CPageTransferSettingsSource(m_info));
  AddPage(new CPageTransferSettingsOptions(m_info));
  AddPage(new CPageTransferSettingsSelectReaders(m_info));
  AddPage(new CPageTransferSettingsProgress(m_info));
  AddPage(new CPageTransferSettingsFinish(m_info));
  // The pages from the reader list on build on earlier choices, so a start at 3 or -1, say, falls
  // back to the welcome page.
  SetStartPage(startPage >= 0 && startPage <= 2 ? startPage : 0);
}

CTransferSettingsWizard::~CTransferSettingsWizard() = default;

int RunTransferSettingsWizard(quarn::shell::AppContext& context, QWidget* owner, DWORD flags,
                              const std::u16string& file, IUnknown* document, int startPage)
{
  CTransferSettingsWizard wizard(context, flags, file, document, startPage, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 2;
}
