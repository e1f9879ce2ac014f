// The reader name dialog: gives a reader a new name (at most 25 characters).
#pragma once

#include "platform/base/Types.h"

#include <QDialog>

class CReaderInfo;
class QLineEdit;

namespace quarn::shell {
class AppContext;
}

class CChangeReaderNameDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 448;
  static constexpr int kMaxNameChars = 25;

  // The reader to rename: the record given, else the context's current reader.
  CChangeReaderNameDlg(quarn::shell::AppContext& context, CReaderInfo* reader = nullptr, QWidget* parent = nullptr);

private:
  void OnOk();

  quarn::shell::AppContext& m_context;
  CReaderInfo* m_reader;
  QLineEdit* m_name = nullptr;
};
