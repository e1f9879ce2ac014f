// CCreateUserDatabaseDlg: the user database dialog. An installer prepares a list of card
// holders without any reader (card type, facility code, card number, name, level), keeps it
// in an XML file and uploads it to readers through the transfer-settings wizard. The
// dialog itself talks to no reader; it only counts them to enable the upload.
//
// A file is outside input: one that cannot be read, is not a user list of the program, or
// holds a card or level that is not valid is refused with a message and the list stays as it
// was. Saving replaces the file only with complete content.
#pragma once

#include "platform/base/Types.h"
#include "platform/xml/XmlDom.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class CCardTypeBase;
class CUserInfo;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
class CReaderReread;
}  // namespace quarn::shell

namespace quarn::panes {

class CCreateUserDatabaseDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr int kDialogId = 447;

  CCreateUserDatabaseDlg(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CCreateUserDatabaseDlg() override;

  // The row of the card (type, facility code, card number as typed or padded); -1 when it is
  // not listed.
  int FindRow(int cardType, const QString& facility, const QString& number) const;
  // With update, a listed card takes the values; otherwise (or when it is not listed) a new
  // row is appended. Returns the row; sets the modified flag.
  int AddOrUpdateRow(int cardType, int level, const QString& name, const QString& facility, const QString& number,
                     bool update);
  // The list as an interchange document; false when none can be made.
  bool CreateDocument(IXMLDOMDocument** document) const;
  // Adds the users of a user-list file (a listed card is updated); a file that is refused
  // shows why and changes nothing. True when the file was taken.
  bool LoadFile(const QString& path);
  // Writes the list to the file; a failure is shown and keeps the modified flag.
  bool SaveFile(const QString& path);

  int RowCount() const { return static_cast<int>(m_records.size()); }
  const CUserInfo& Record(int row) const { return *m_records[static_cast<size_t>(row)]; }
  bool IsModified() const { return m_modified; }
  // After an upload the current reader's record is read again (on a worker); Upload is off
  // meanwhile. Closing the dialog drops that read.
  bool IsRereading() const;

  // Enter reaching the dialog adds the card; the OK command does nothing.
  void accept() override;
  // Closing with unsaved changes asks first.
  void reject() override;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void OnFieldChanged();
  void OnAdd();
  void OnSelectionChanged();
  void OnRemove();
  void OnLoad();
  void OnSave();
  void OnUpload();
  void SetRowTexts(int row);
  void UpdateButtons();
  // The file chosen in the open (save: save) dialog of user lists; empty when cancelled.
  QString ChooseFile(bool save);

  quarn::shell::AppContext& m_context;
  std::vector<std::unique_ptr<CUserInfo>> m_records;  // one per row, in row order
  bool m_modified = false;
  bool m_removing = false;
  CCardTypeBase* m_cardTypes = nullptr;
  QComboBox* m_cardType = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_number = nullptr;
  QLineEdit* m_name = nullptr;
  QComboBox* m_level = nullptr;
  QPushButton* m_add = nullptr;
  QTreeWidget* m_list = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_load = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_upload = nullptr;
  QPushButton* m_close = nullptr;
  // The readers an upload could go to, counted once on a worker (each reader is asked);
  // -1 until the count arrives.
  LONG m_uploadReaders = -1;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_countCall;
  std::unique_ptr<quarn::shell::CReaderReread> m_reread;
};

}  // namespace quarn::panes
