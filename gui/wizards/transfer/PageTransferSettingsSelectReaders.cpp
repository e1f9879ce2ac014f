#include "PageTransferSettingsSelectReaders.h"

#include "TransferShared.h"

using transfer_pages::kTextCaption;

namespace {

constexpr UINT kTextReadersTitle = 8603;
constexpr UINT kTextReadersSubtitle = 8607;

}  // namespace

CPageTransferSettingsSelectReaders::CPageTransferSettingsSelectReaders(CTransferSettingsInfo& info)
  : CPageSelectReaders(info.context, nullptr, kTextCaption, kTextReadersTitle, kTextReadersSubtitle, 0, &info.selected),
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
