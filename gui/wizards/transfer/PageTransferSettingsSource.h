#pragma once

#include "TransferSettingsInfo.h"
#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/WizPageBase.h"

#include "gui/shell/base/ReaderInfo.h"
#include "platform/xml/XmlDom.h"

#include "QuarnAPI.h"

#include <memory>
#include <vector>

class CReaderInfo;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class CBackgroundCall;
}

class CPageTransferSettingsSource : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 439;
  explicit CPageTransferSettingsSource(CTransferSettingsInfo& info);
  ~CPageTransferSettingsSource() override;

  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;
  // While the source readers are read on a worker (Next waits).
  bool IsFilling() const;

protected:
  void OnInitPage() override;

private:
  void FillSourceReaders();
  void ShowSourceReaders(std::vector<ReaderRowFacts>& rows);
  void UpdateButtons();
  void Browse();
  // The reader of the selected row; null without one.
  IProximityReader* SelectedReader() const;
  // The file name or the selected reader becomes the source.
  void TakeSource();

  CTransferSettingsInfo& m_info;
  QLineEdit* m_file = nullptr;
  QPushButton* m_browse = nullptr;
  QLabel* m_readersLabel = nullptr;
  QLabel* m_reading = nullptr;  // the note while the readers are read
  QTreeView* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
  std::vector<std::unique_ptr<CReaderInfo>> m_records;  // one per row
  std::unique_ptr<quarn::shell::CBackgroundCall> m_fillCall;
};
