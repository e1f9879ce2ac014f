/*
 * Page for scanning the network and the address range: OnSetActive fills it from the shared
 * record, OnApply stores it back.
 */
#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/WizPageBase.h"

class CAddressBox;
class QCheckBox;

class CPageNetworkSettingsScanning : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 315;
  explicit CPageNetworkSettingsScanning(NetworkSettingsData& data);
  int OnSetActive() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  /* Also called on activation, since setChecked emits no toggled signal when the state stays the
     same. */
  void EnableRange();

  NetworkSettingsData& m_data;
  QCheckBox* m_scan = nullptr;
  CAddressBox* m_from = nullptr;
  CAddressBox* m_to = nullptr;
};
