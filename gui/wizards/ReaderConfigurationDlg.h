// The reader configuration dialog: the identity of a reader (serial number, boot-loader, OS
// and application versions) and its software configuration. From application version
// 1.63 on the OS version is not shown.
//
// The reader is read on a worker, with the values blank and the dialog held meanwhile; a
// dialog whose reader's configuration cannot be read closes itself (Cancel's result).
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>

#include <memory>

class QFormLayout;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CReaderConfigurationDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 412;

  // reader: the reader shown; null for the current reader's.
  CReaderConfigurationDlg(quarn::shell::AppContext& context, IProximityReader* reader, QWidget* parent = nullptr);
  ~CReaderConfigurationDlg() override;

  // False when the reader's configuration could not be read: the dialog is not shown, or
  // closes itself.
  bool IsReady() const { return m_ready; }
  // Whether the reader is being read on the worker.
  bool IsBusy() const;

  void reject() override;

signals:
  void busyChanged(bool busy);

private:
  // What the worker read of the reader.
  struct Facts {
    LONG serial = 0;
    SHORT bootloader = 0;
    SHORT os = 0;
    SHORT application = 0;
    bool configurationRead = true;
    UINT configurationText = 0;
  };
  static Facts ReadFacts(IProximityReader* reader);
  void Show(const Facts& facts);

  CComPtr<IProximityReader> m_reader;
  bool m_ready = true;
  QFormLayout* m_form = nullptr;
  QLabel* m_bootloader = nullptr;
  QLabel* m_os = nullptr;
  QLabel* m_application = nullptr;
  QLabel* m_serial = nullptr;
  QLabel* m_configuration = nullptr;
  QPushButton* m_close = nullptr;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
