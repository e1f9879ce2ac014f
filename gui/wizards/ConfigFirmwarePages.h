// Two pages of the configuration wizard that bring the found readers up to what the
// installation needs:
// - the firmware page (CWizPageConfigSelectFirmware) lists the found readers with their
//   firmware versions, picks a firmware package (".frm") and the readers to update, and hands
//   both to the upload progress page that follows it. With time schemes in use every reader
//   below firmware 1.64 must be ticked. The package offered first is the one of the last
//   run ("OSFilename"), else the highest version in the program's "Firmware" folder.
// - the time-scheme update page (CWizPageConfigUpdateSchemes) reads the readers' time schemes
//   and user groups and writes the program's 16 time schemes into them (the new readers of a
//   simple run, else every found reader); a reader that refused a write shows so in its row
//   and in the page's closing text. The reads and writes wait on the line on a worker while
//   the rows show how far each reader is; meanwhile the wizard offers no button and shows the
//   busy cursor. Without time schemes the page is never shown.
#pragma once

#include "ConfigWizard.h"
#include "PageRead.h"
#include "ReaderOpSupport.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"

#include <QList>
#include <QPixmap>

#include <memory>
#include <vector>

class CProgressListViewCtrl;
class CReaderInfo;
class CTimeSchemeInfo;
class QStandardItemModel;
class QTreeView;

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
  // The found readers' versions are being read.
  bool IsReading() const { return m_read.IsRunning(); }

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

protected:
  void OnInitPage() override;

private:
  // Reads the versions the list shows on the worker, then fills the list.
  void Read();
  void Fill(const CWizardValueStore::ReaderList& found);
  void CheckFile();
  void ApplyNextRule();
  // With time schemes in use: an unticked row whose reader has no API object or firmware
  // below 1.64.
  bool MissesRequiredReader() const;
  void CheckAll(bool check);
  void ShowMenu(const QPoint& at);
  void Browse();
  QString FindPackage() const;
  CReaderInfo* RecordOf(int row) const;
  bool IsChecked(int row) const;

  QString m_folder;
  int m_fileVersion = -1;
  bool m_changing = false;
  std::shared_ptr<CReaderInfo> m_found;  // "FoundReaders" as last listed
  QList<QPixmap> m_images;
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
  QLineEdit* m_file = nullptr;
  QLabel* m_version = nullptr;
  QLabel* m_header = nullptr;
  CPageRead m_read{this};  // the versions the list shows
};

class CWizPageConfigUpdateSchemes : public CConfigPageBase, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  CWizPageConfigUpdateSchemes(quarn::shell::AppContext& context, CWizardValueStore* store);
  ~CWizPageConfigUpdateSchemes() override;

  bool IsDone() const { return m_done; }
  // Next was pressed and the readers are being read and written.
  bool IsUpdating() const { return m_updating; }

  int OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

protected:
  void OnInitPage() override;

private:
  // A reader of the update and its row.
  struct Target {
    CComPtr<IProximityReader> reader;
    int row = -1;
  };

  CWizardValueStore::ReaderList Readers() const;
  // The update runs reader by reader, each step's reader commands on the worker and the rows,
  // the sinks and the texts on this thread.
  void Update();
  void UpdateNext();
  void ReadGroups(const Target& target, CComPtr<IUserDatabase> users);
  void WriteSchemes(const Target& target);
  void ReaderWritten(const Target& target, bool written);
  void FinishUpdate();
  // Runs work on the worker and what it returns afterwards here; both here when no worker
  // could be made.
  void OnWorker(quarn::shell::CBackgroundCall::Work work);
  int RowOfSerialNumber(LONG serial) const;
  // The row of a reader of the update, found by the object (no reader command).
  int RowOf(IProximityReader* reader) const;

  bool m_done = false;
  bool m_updating = false;
  bool m_failed = false;
  std::shared_ptr<CTimeSchemeInfo> m_schemes;  // read by the worker while it writes
  std::vector<Target> m_targets;
  size_t m_next = 0;
  QList<QPixmap> m_images;
  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_status = nullptr;
  // The reader commands of the update: they wait on the line. Left to end on its own when
  // the page goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
