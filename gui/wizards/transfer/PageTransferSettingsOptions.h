#pragma once

#include "gui/wizards/PageRead.h"
#include "gui/wizards/SettingsFileReader.h"
#include "gui/wizards/WizPageBase.h"
#include "TransferSettingsInfo.h"

#include <QList>
#include <QPixmap>
#include <QString>

#include <map>

class CNoteCtrl;
class QCheckBox;
class QLabel;
class QStandardItemModel;
class QTreeView;

class CPageTransferSettingsOptions : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 440;
  explicit CPageTransferSettingsOptions(CTransferSettingsInfo& info);
  ~CPageTransferSettingsOptions() override;

  int OnSetActive() override;
  int OnApply() override;
  // Commits the boxes, so that they show the same when the page is entered again.
  int OnWizardNext() override;

  // The readers of the sources: each sets the option boxes and fills the preview; false when
  // the source cannot be used.
  bool ReadCsvFile(const std::u16string& fileName);
  bool ReadXmlFile(const std::u16string& fileName, std::u16string_view expectedVersion);
  bool ReadSettingsDocument(IXMLDOMDocument* document, std::u16string_view expectedVersion);
  // Adds a preview row below the others; the source's users are added last first, so the
  // list shows the last user of the source at the top.
  bool AddPreviewRow(const transfer::PreviewUser& user);
  // The source reader is asked whether it holds users and holidays.
  bool IsReading() const { return m_read.IsRunning(); }

protected:
  void OnInitPage() override;

private:
  // Asks the source reader on the worker, then sets the boxes.
  void ReadSourceReader();
  // Shows what a source holds: the boxes, then the preview of its users.
  bool ShowContents(bool read, const transfer::SettingsContents& contents);
  void UpdateButtons();

  CTransferSettingsInfo& m_info;
  QCheckBox* m_users = nullptr;
  QCheckBox* m_clearUsers = nullptr;
  QCheckBox* m_parameters = nullptr;
  QCheckBox* m_holidays = nullptr;
  CNoteCtrl* m_note = nullptr;
  QTreeView* m_preview = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_count = nullptr;
  QList<QPixmap> m_levelImages;
  std::map<LONG, QString> m_schemeNames;  // the time schemes' names by id, read once per activation
  CPageRead m_read{this};                 // the questions to the source reader
};
