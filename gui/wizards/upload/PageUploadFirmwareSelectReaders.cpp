#include "PageUploadFirmwareSelectReaders.h"

#include "UploadShared.h"

#include "gui/shell/startup/AppContext.h"

using upload_pages::kTextCaption;

CPageUploadFirmwareSelectReaders::CPageUploadFirmwareSelectReaders(quarn::shell::AppContext& context,
                                                                   CWizardValueStore* store)
  : CPageSelectReaders(context, store, kTextCaption, 8704, 8708, 0)
{
}

int CPageUploadFirmwareSelectReaders::OnSetActive()
{
  // Back from a later page: every reader again, the earlier choice ticked.
  if (CWizardValueStore::ReaderList chosen = GetReaderList(u"SelectedReaders"))
    FillReaders(chosen.get(), true, false);
  return CPageSelectReaders::OnSetActive();
}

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
