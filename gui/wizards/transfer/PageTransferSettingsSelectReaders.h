/*
 * Offers the target readers afresh on each visit without the source reader, ticks a lone one, and
 * takes the selection on Next and on apply.
 */
#pragma once

#include "TransferSettingsInfo.h"
#include "gui/wizards/PageSelectReaders.h"

class CPageTransferSettingsSelectReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageTransferSettingsSelectReaders(CTransferSettingsInfo& info);
  int OnSetActive() override;
  int OnApply() override;
  int OnWizardNext() override;

protected:
  void OnReadersFilled() override;

private:
  CTransferSettingsInfo& m_info;
};
