/*
 * Picks the readers to upload to, on top of the shared selection page. The choice travels under
 * SelectedReaders: Next stores it, and a return to the page fills the list from it before the base
 * class activates the page.
 */
#include "PageUploadFirmwareSelectReaders.h"

#include "gui/wizards/WizardTextIds.h"

#include "UploadShared.h"

#include "gui/shell/startup/AppContext.h"

using namespace quarn::wizards::text;

CPageUploadFirmwareSelectReaders::CPageUploadFirmwareSelectReaders(quarn::shell::AppContext& context,
                                                                   CWizardValueStore* store)
  : CPageSelectReaders(context, store, kUploadCaption, kUploadTitleReaders, kUploadSubTitleReaders, 0)
{
}

int CPageUploadFirmwareSelectReaders::OnSetActive()
{
  // Back from a later page: every reader again, the earlier choice ticked.
  if (CWizardValueStore::ReaderList chosen = GetReaderList(u"SelectedReaders"))
    FillReaders(chosen.get(), true, false);
  return CPageSelectReaders::OnSetActive();
}

// A lone reader is ticked at once; with several, the ticks stay as filled.
void CPageUploadFirmwareSelectReaders::OnReadersFilled()
{
  if (RowCount() == 1)
    CheckAll(true);
}

int CPageUploadFirmwareSelectReaders::OnWizardNext()
{
  SetReaderList(u"SelectedReaders", BuildSelection());
  return 0;
}
