// The reader name dialog: gives a reader a new name (at most 25 characters).
#pragma once

#include "platform/base/Types.h"

#include <QDialog>

#include <memory>

class CReaderInfo;
class QDialogButtonBox;
class QLineEdit;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CChangeReaderNameDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 448;
  static constexpr int kMaxNameChars = 25;

  // The reader to rename: the record given, else the context's current reader.
  CChangeReaderNameDlg(quarn::shell::AppContext& context, CReaderInfo* reader = nullptr, QWidget* parent = nullptr);
  ~CChangeReaderNameDlg() override;

  // Whether OK's rename runs (on a worker; the dialog ends when it is through).
  bool IsRenaming() const;
  // Escape and the close button act only while no rename runs.
  void reject() override;

private:
  void OnOk();

  quarn::shell::AppContext& m_context;
  CReaderInfo* m_reader;
  QLineEdit* m_name = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
