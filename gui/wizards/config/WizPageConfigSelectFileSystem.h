// The configuration wizard's file-system choice page: picks the layout the readers are
// brought to, the readers to change and whether their users and parameters are kept; the
// change page (CWizPageConfigFileSystem) then changes them.
//
// Values of the file-system pages: read "UseTimeSchemes", "FoundReaders", "ShowUploadPage",
// "ShowFirmwarePages", "ShowTimeSchemePages"; written "ShowFileSystemPages", "RestoreData" and
// "FileSystem" (HKLM), "SelectedFileSystemReaders", and "NewReaders" (failed readers leave it).
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/PageRead.h"
#include "gui/wizards/WizardValueStore.h"

#include "platform/base/Types.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/CommandTable.h"

#include <QList>
#include <QPixmap>
#include <QPoint>

#include "QuarnAPI.h"

#include <vector>
#include <optional>

class CReaderInfo;
class QCheckBox;
class QComboBox;
class QLabel;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigSelectFileSystem : public CConfigPageBase {
  Q_OBJECT
public:
  CWizPageConfigSelectFileSystem(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigSelectFileSystem() override;

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

  // The right-click menu's commands: every row checked or unchecked.
  void SetAllChecked(bool checked);
  // The layout the box offers.
  int SelectedLayout() const;
  // The found readers' layouts (and what the records do not know of them) are being read.
  bool IsReading() const { return m_read.IsRunning(); }

protected:
  void OnInitPage() override;

private:
  // What the list shows of a found reader, read on the worker.
  struct ReaderFacts {
    int layout = 0;
    std::optional<ESoftwareConfiguration> configuration;
    std::optional<SHORT> firmware;
  };
  // Reads the found readers' facts on the worker, then fills the page.
  void Read();
  void Fill(const CWizardValueStore::ReaderList& found, const std::vector<ReaderFacts>& facts);
  void ApplyNextRule();
  void ShowMenu(const QPoint& position);
  bool UseTimeSchemes() const { return ConfigBool(u"UseTimeSchemes"); }

  QLabel* m_header = nullptr;
  QTreeView* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QComboBox* m_layouts = nullptr;
  QCheckBox* m_restore = nullptr;
  QList<QPixmap> m_images;
  std::vector<CReaderInfo*> m_rowReaders;  // the found reader of each row
  std::vector<int> m_rowLayouts;           // its layout as read on activation
  bool m_filling = false;
  CPageRead m_read{this};  // the readers' facts
};
