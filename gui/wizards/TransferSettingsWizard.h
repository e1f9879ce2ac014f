// The transfer-settings wizard: writes one set of settings (users, parameters, holidays)
// into the readers the operator ticks. The settings come from a settings file (an XML
// interchange file or a CSV user list, read first for a preview), from an XML document the
// caller built, or from another reader, whose settings are copied.
//
// Pages: welcome, source (a file or a reader), options (what to transfer, with the preview of
// a file's users), readers, progress, finish (the result per reader). A caller may start on
// the options page with its own file or document; then the flags it gives stand.
#pragma once

#include "PageRead.h"
#include "PageSelectReaders.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"
#include "SettingsFileReader.h"

#include "gui/shell/base/ReaderInfo.h"

#include "QuarnAPI.h"

#include "platform/xml/XmlDom.h"

#include <map>
#include <memory>

class CNoteCtrl;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
}

// Transfer flags.
enum ETransferFlags : DWORD {
  tfUsers = 0x01,
  tfClearUsers = 0x02,  // only together with tfUsers
  tfParameters = 0x04,
  tfHolidays = 0x08,
  tfFromFile = 0x40,      // the source is the settings file of the record
  tfFromDocument = 0x80,  // the source is the document of the record
};

// What the pages of one run share.
struct CTransferSettingsInfo {
  static constexpr int kMaxPath = 260;

  explicit CTransferSettingsInfo(quarn::shell::AppContext& context) : context(context) {}
  // Takes the flags; with tfFromFile the file name, with tfFromDocument the document (an
  // object that answers IXMLDOMDocument).
  void Init(DWORD transferFlags, const std::u16string& file, IUnknown* sourceDocument);
  bool FromFile() const { return flags & tfFromFile; }
  bool FromDocument() const { return flags & tfFromDocument; }
  bool FromReader() const { return !(flags & (tfFromFile | tfFromDocument)); }

  quarn::shell::AppContext& context;
  DWORD flags = 0;
  std::u16string fileName;
  CComPtr<IXMLDOMDocument> document;
  CComPtr<IProximityReader> sourceReader;
  // The reader page's selection (the page owns it), and one record per reader whose
  // transfer has ended, the result code as tag.
  CPageSelectReaders::ReaderList selected;
  std::unique_ptr<CReaderInfo> results;
};

class CPageTransferSettingsStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 441;
  CPageTransferSettingsStart();
};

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
  CPageRead m_read{this};  // the questions to the source reader
};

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

class CPageTransferSettingsFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 438;
  explicit CPageTransferSettingsFinish(CTransferSettingsInfo& info);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  CTransferSettingsInfo& m_info;
  QLabel* m_summary = nullptr;
  QTreeView* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
};

class CTransferSettingsWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  // startPage: 0 welcome, 1 source, 2 options.
  CTransferSettingsWizard(quarn::shell::AppContext& context, DWORD flags, const std::u16string& file,
                          IUnknown* document, int startPage, QWidget* parent = nullptr);
  ~CTransferSettingsWizard() override;

  const CTransferSettingsInfo& Info() const { return m_info; }

private:
  CTransferSettingsInfo m_info;
};

// Runs the wizard modally over owner: 1 after Finish, 2 cancelled.
int RunTransferSettingsWizard(quarn::shell::AppContext& context, QWidget* owner, DWORD flags,
                              const std::u16string& file, IUnknown* document, int startPage);
