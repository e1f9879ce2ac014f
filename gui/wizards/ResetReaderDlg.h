// The reset dialog: resets the current reader or every reader, or switches the current
// reader into the boot loader. Started "at once" (after saving parameters that need a
// reset) it runs without asking and closes itself 2 s after the end.
//
// The boot loader's presence check (up to 10 s) runs asynchronously in the API, and the
// reader commands around it (the restart, the look-up of the reader, its clock and the
// closing logon) on a worker, as is the collection of every reader for a reset of all: the
// dialog stays responsive while it waits.
#pragma once

#include "ResetReader.h"

#include "platform/base/Types.h"

#include <QDialog>

#include <memory>

class CBusyBar;
class QCheckBox;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CResetReaderDlg : public QDialog, public CResetReader {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 414;
  static constexpr DWORD kCloseDelayMs = 2000;
  static constexpr LONG kPresenceTimeoutMs = 10000;

  CResetReaderDlg(quarn::shell::AppContext& context, bool startAtOnce, bool bootloader, QWidget* parent = nullptr);
  ~CResetReaderDlg() override;

  // Escape and the window's close button act as the Cancel button, and only while it can
  // be pressed: a running operation is not left behind.
  void reject() override;

protected:
  void OnResetsFinished(int failed, int readers) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

private:
  void ShowReaderLabel();
  void OnOk();
  void StartBootloader();
  void WatchForBootloader();
  void BootloaderFinished(HRESULT result);
  // The found reader's clock is set after a pause (the option), then the end display.
  void SetClockThenEnd(const CComPtr<IProximityReader>& found);
  void EndDisplay();

  quarn::shell::AppContext& m_context;
  bool m_startAtOnce;
  bool m_bootloader;
  QLabel* m_prompt = nullptr;
  QLabel* m_reader = nullptr;
  QCheckBox* m_all = nullptr;
  CBusyBar* m_bar = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CComPtr<IReaderNetwork> m_network;  // while the boot loader's presence check runs
  SHORT m_address = 0;
  CReaderOpTimer m_timer{this};
  // The collection of every reader, the reader commands of the boot-loader switch and of the
  // closing logon (the Close button waits for the logon).
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
};
