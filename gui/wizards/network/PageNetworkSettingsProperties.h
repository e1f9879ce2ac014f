#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/WizPageBase.h"

#include "gui/shell/base/BackgroundCall.h"

#include <memory>

class CNoteCtrl;
class QCheckBox;
class QComboBox;

class CPageNetworkSettingsProperties : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 429;
  explicit CPageNetworkSettingsProperties(NetworkSettingsData& data);
  ~CPageNetworkSettingsProperties() override;
  int OnSetActive() override;
  int OnApply() override;
  // The network's readers are being counted (the box to change them waits for the count).
  bool IsCounting() const { return m_count && m_count->IsRunning(); }

protected:
  void OnInitPage() override;

private:
  NetworkSettingsData& m_data;
  QComboBox* m_speed = nullptr;
  QCheckBox* m_updateReaders = nullptr;
  CNoteCtrl* m_note = nullptr;
  // The count waits for the network's lock (and scans a network not yet scanned). Left to end
  // on its own when the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_count;
};
