// The firmware page of the configuration wizard: lists the found readers with their
// firmware versions, picks a firmware package (".frm") and the readers to update, and hands
// both to the upload progress page that follows it. With time schemes in use every reader
// below firmware 1.64 must be ticked. The package offered first is the one of the last
// run ("OSFilename"), else the highest version in the program's "Firmware" folder. The
// package files are read on a worker (the list's versions too): the GUI thread never waits
// on a file.
#pragma once

#include "ConfigPageBase.h"
#include "gui/wizards/PageRead.h"
#include "gui/wizards/WizardValueStore.h"

#include "gui/shell/base/ReaderInfo.h"

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <memory>

class CReaderInfo;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

class CWizPageConfigSelectFirmware : public CConfigPageBase {
  Q_OBJECT
public:
  static constexpr int kTimeSchemeFirmware = 164;  // below: no time schemes
  static constexpr int kOSVersionShownFrom = 160;

  CWizPageConfigSelectFirmware(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigSelectFirmware() override;

  // The folder searched for packages when no file of a last run is stored (the program's
  // "Firmware" folder unless set before the page is first shown).
  void SetFirmwareFolder(const QString& folder) { m_folder = folder; }
  int FileVersion() const { return m_fileVersion; }
  // The found readers' versions, or the package's, are being read.
  bool IsReading() const { return m_read.IsRunning() || m_fileRead.IsRunning(); }

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  // Reads the versions the list shows on the worker, then fills the list.
  void Read();
  void Fill(const CWizardValueStore::ReaderList& found);
  // Reads the package's version on the worker (first finding the package in the folder
  // when no name was stored), then shows it.
  void CheckFile();
  void ShowFileVersion();
  void ApplyNextRule();
  // With time schemes in use: an unticked row whose reader has no API object or firmware
  // below 1.64.
  bool MissesRequiredReader() const;
  void CheckAll(bool check);
  void ShowMenu(const QPoint& at);
  void Browse();
  CReaderInfo* RecordOf(int row) const;
  bool IsChecked(int row) const;

  QString m_folder;
  int m_fileVersion = -1;
  bool m_searched = false;  // the folder was searched for a package
  bool m_changing = false;
  std::shared_ptr<CReaderInfo> m_found;  // "FoundReaders" as last listed
  QList<QPixmap> m_images;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
  QLineEdit* m_file = nullptr;
  QLabel* m_version = nullptr;
  QLabel* m_header = nullptr;
  CPageRead m_read{this};      // the versions the list shows
  CPageRead m_fileRead{this};  // the package's version
};
