// The reader configuration dialog: the identity of a reader (serial number, boot-loader, OS
// and application versions) and its software configuration. From application version
// 1.63 on the OS version is not shown.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>

class QLabel;

namespace quarn::shell {
class AppContext;
}

class CReaderConfigurationDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 412;

  // reader: the reader shown; null for the current reader's.
  CReaderConfigurationDlg(quarn::shell::AppContext& context, IProximityReader* reader, QWidget* parent = nullptr);

  // False when the reader's configuration could not be read: the dialog is not shown.
  bool IsReady() const { return m_ready; }

private:
  CComPtr<IProximityReader> m_reader;
  bool m_ready = true;
};
