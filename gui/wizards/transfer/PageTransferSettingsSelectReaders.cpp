#include "PageTransferSettingsSelectReaders.h"

#include "gui/wizards/WizardTextIds.h"

#include "TransferShared.h"

using namespace quarn::wizards::text;

namespace {

}  // namespace

CPageTransferSettingsSelectReaders::CPageTransferSettingsSelectReaders(CTransferSettingsInfo& info)
  : CPageSelectReaders(info.context, nullptr, kTransferCaption, kTransferTitleReaders, kTransferSubTitleReaders, 0,
                       &info.selected),
    m_info(info)
{
}

int CPageTransferSettingsSelectReaders::OnSetActive()
{
  // The source reader is never a target (its serial number is read with the list).
  SetExcludedReader(m_info.sourceReader);
  // The source may have changed since the last visit: the list is made again, the readers
  // ticked before staying ticked.
  const CPageSelectReaders::ReaderList ticked = m_info.selected;
  FillReaders(ticked.get(), true, false);
  return CPageSelectReaders::OnSetActive();
}

void CPageTransferSettingsSelectReaders::OnReadersFilled()
{
  if (RowCount() == 1)
    SetChecked(0, true);
}

int CPageTransferSettingsSelectReaders::OnApply()
{
  BuildSelection();
  return 0;
}

int CPageTransferSettingsSelectReaders::OnWizardNext()
{
  BuildSelection();
  return 0;
}
