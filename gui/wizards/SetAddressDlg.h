// The reader address dialog: gives a reader a new bus address (0 to 255, the range the
// network scans cover) and follows the change, with the reader's restart, to its end.
#pragma once

#include "gui/shell/automation/ProcessEventBase.h"

#include "platform/base/Types.h"

#include <QDialog>

#include <memory>

class CNoteCtrl;
class CReaderInfo;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CSetAddressDlg : public QDialog, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 416;
  static constexpr int kMaxAddress = 255;

  // The reader: the record given, else the context's current reader.
  CSetAddressDlg(quarn::shell::AppContext& context, CReaderInfo* reader = nullptr, QWidget* parent = nullptr);
  ~CSetAddressDlg() override;

  // Escape and the window's close button act as the Cancel button, and only while it can
  // be pressed: a running operation is not left behind.
  void reject() override;

protected:
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

private:
  void OnOk();
  // The outcome of the change's start (made on a worker: it waits for the network).
  void OnStarted(HRESULT hr, int address);
  void RefuseAddress(UINT text);
  void EndDisplay(const QString& text);

  quarn::shell::AppContext& m_context;
  CReaderInfo* m_reader;
  QLabel* m_usage = nullptr;
  QLabel* m_label = nullptr;
  QSpinBox* m_address = nullptr;
  CNoteCtrl* m_note = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CComPtr<IProximityReader> m_changing;  // while its change runs
  SHORT m_requested = -1;                // the address asked for
  bool m_ended = false;
  // The start of the change, and the reader's record read again after its end, on workers.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_startCall;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_endCall;
};
