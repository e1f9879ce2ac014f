#pragma once

#include "AddUserData.h"
#include "gui/wizards/PageSelectReaders.h"

#include "gui/shell/base/BackgroundCall.h"

#include <atomic>
#include <memory>

class QLabel;

class CPageSelectReaders2 : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageSelectReaders2(AddUserData& data);
  ~CPageSelectReaders2() override;  // stops a lookup after the reader it asks, without waiting
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  // True while the readers not yet known to hold the edited card are asked for it.
  bool IsLookingForHolders() const;

protected:
  void OnInitPage() override;
  void OnReadersFilled() override;

private:
  // Edit mode: asks every reader not ticked whether it holds the card, away from the GUI
  // thread; the holders are ticked and locked as the ones the record named. Next waits.
  void LookForHolders();

  AddUserData& m_data;
  QLabel* m_looking = nullptr;
  std::shared_ptr<std::atomic<bool>> m_stopLookup = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<quarn::shell::CBackgroundCall> m_lookup;
};
