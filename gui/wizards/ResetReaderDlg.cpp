/*
 * Runs a reset from one dialog, either through the inherited reset run or as a switch into the
 * boot loader. The switch restarts the reader on a worker, lets its network check asynchronously
 * for the reader at the same address, then looks the reader up and may set its clock. Both ways
 * lead to one end display, which turns Cancel into Close and starts the closing logon. The buttons
 * stay disabled from the start of a run, which keeps a second run and an early close out.
 */
#include "ResetReaderDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kResetIcon = 260;  // language module icon
constexpr UINT kResetCaption = 0;
constexpr UINT kResetPrompt = 2400;
constexpr UINT kResetAll = 2403;

}  // namespace

CResetReaderDlg::CResetReaderDlg(quarn::shell::AppContext& context, bool startAtOnce, bool bootloader, QWidget* parent)
  : QDialog(parent), CResetReader(context), m_context(context), m_startAtOnce(startAtOnce), m_bootloader(bootloader),
    m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setWindowTitle(DialogText(kDialogId, kResetCaption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kResetIcon, QStyle::SP_BrowserReload);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  connect(m_ok, &QPushButton::clicked, this, &CResetReaderDlg::OnOk);

  m_prompt = AddReaderOpText(frame, this, "promptText");
  m_reader = AddReaderNameLabel(frame, this);
  m_all = new QCheckBox(DialogText(kDialogId, kResetAll), this);
  m_all->setObjectName(QStringLiteral("resetAll"));
  connect(m_all, &QCheckBox::toggled, this, &CResetReaderDlg::ShowReaderLabel);
  m_bar = NewReaderOpBusyBar(this);

  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_all);
  frame.content->addWidget(m_bar);

  // The switch works on the current reader alone, so the choice of all readers is hidden and stays
  // unticked.
  if (m_bootloader) {
    m_all->hide();
    m_prompt->setText(QStringLiteral("Press the 'Ok' button to switch the following reader into bootloader mode:"));
  } else {
    m_prompt->setText(DialogText(kDialogId, kResetPrompt));
  }
  ShowReaderLabel();
  // Queued, so the run starts from the event loop; a direct call could reach the end display
  // before the constructor has returned.
  if (m_startAtOnce)
    QMetaObject::invokeMethod(this, &CResetReaderDlg::OnOk, Qt::QueuedConnection);
}

CResetReaderDlg::~CResetReaderDlg()
{
  // The timer's callbacks use m_call, which is destroyed before the timer.
  m_timer.Stop();
}

void CResetReaderDlg::ShowReaderLabel()
{
  m_reader->setText(m_all->isChecked() ? ResourceString(kAllReadersChoice) : ReaderNameOf(m_context.currentReader));
}

void CResetReaderDlg::OnOk()
{
  if (!m_ok->isEnabled())
    return;  // a run is going on or over
  ClearResetTable();
  m_prompt->setText(ResourceString(kResetting));
  m_all->setEnabled(false);
  m_ok->setEnabled(false);
  m_cancel->setEnabled(false);
  if (m_bootloader)
    StartBootloader();
  else
    ResetReaders(m_bar, *m_call, m_all->isChecked(), false);
}

void CResetReaderDlg::StartBootloader()
{
  CReaderInfo* record = m_context.currentReader;
  CComPtr<IProximityReader> reader = record ? record->GetReader() : nullptr;
  CComPtr<IReaderNetwork> network;
  if (reader)
    reader->get_Network(&network);
  // Without a reader or a network there is nothing to watch; m_network is still empty, so the end
  // has no events to disconnect.
  if (!network) {
    BootloaderFinished(E_FAIL);
    return;
  }
  m_address = record->GetNetworkAddress();
  m_network = network;
  m_bar->show();
  m_bar->Start();
  // Restart the reader without waiting for it (the command still waits on the line, on the
  // worker), then catch it in its boot loader.
  const bool started = m_call->Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
    VARIANT_BOOL done = VARIANT_FALSE;
    // The result is not looked at: the presence check that follows decides whether the switch
    // worked.
    reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, &done);
    return [this] { WatchForBootloader(); };
  });
  if (!started)
    BootloaderFinished(E_FAIL);
}

void CResetReaderDlg::WatchForBootloader()
{
  if (!m_network)
    return;
  HRESULT hr = Advise(m_network);
  CComPtr<IProximityReader> found;
  if (SUCCEEDED(hr))
    hr = m_network->CheckPresence(VARIANT_TRUE, smBootloader, m_address, kPresenceTimeoutMs, VARIANT_TRUE, &found);
  // A failed check may have reported its end through the event already, which empties m_network;
  // testing it keeps the end from being shown twice. A check that did start is ended by its event.
  if (FAILED(hr) && m_network)
    BootloaderFinished(hr);
}

HRESULT CResetReaderDlg::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type != ptCheckingReaderPresence)
    return CResetReader::OnProcessFinished(type, source, result);
  CComQIPtr<IReaderNetwork> network(source);
  // Presence checks of other networks, and a second event after the end, are ignored here.
  if (m_network && network.IsEqualObject(m_network))
    BootloaderFinished(result);
  return S_OK;
}

void CResetReaderDlg::BootloaderFinished(HRESULT result)
{
  CComPtr<IReaderNetwork> network = m_network;
  // Emptied before the disconnect, so an event arriving meanwhile no longer matches; the local
  // copy keeps the network for the look-up below.
  m_network.Release();
  if (network)
    Unadvise(network);
  m_bar->Stop();
  m_bar->hide();
  if (result == S_OK) {
    m_prompt->setText(ResourceString(kResetOneSuccessful));
    const SHORT address = m_address;
    const bool started = m_call->Start([this, network, address]() -> quarn::shell::CBackgroundCall::Done {
      CComPtr<IProximityReader> found;
      network->FindReader(address, &found);
      return [this, found] { SetClockThenEnd(found); };
    });
    if (!started)
      EndDisplay();
    return;
  }
  const QString text = result == S_FALSE ? QStringLiteral("Failed to reset the reader to bootloader mode.")
                                         : QStringLiteral("Error while resetting the reader to bootloader mode.");
  m_prompt->setText(text);
  if (m_context.messageBox)
    m_context.messageBox->Show(this, 0, text, MessageIcon::Warning, MessageButtons::Ok);
  EndDisplay();
}

void CResetReaderDlg::SetClockThenEnd(const CComPtr<IProximityReader>& found)
{
  // Without a found reader or with the option off, the success text stands and the clock is left
  // alone.
  if (!found || !m_context.options || !m_context.options->SynchronizeClockAfterReset) {
    EndDisplay();
    return;
  }
  m_timer.Start(kClockPauseMs, [this, found] {
    const bool started = m_call->Start([this, found]() -> quarn::shell::CBackgroundCall::Done {
      SynchronizeReaderClock(found);
      return [this] { EndDisplay(); };
    });
    if (!started)
      EndDisplay();
  });
}

// The run's counts pick the text: 1 failed of 3 gives the failure text, 0 of 1 the single success,
// 0 of 4 the success for all.
void CResetReaderDlg::OnResetsFinished(int failed, int readers)
{
  // A run in which no reader was reset is no success.
  const UINT text = failed > 0 || readers == 0 ? kResetSomeFailed
                    : readers == 1             ? kResetOneSuccessful
                                               : kResetAllSuccessful;
  m_prompt->setText(ResourceString(text));
  EndDisplay();
}

void CResetReaderDlg::EndDisplay()
{
  ShowCloseButton(m_cancel);
  m_ok->hide();
  m_all->hide();
  m_reader->hide();
  // A dialog started at once closes after the logon.
  LogOnAgainAfterRun(*m_call, m_context, this, m_cancel, [this] {
    // The timer is free again here, as a pause before the clock has run out by the time the
    // display ends.
    if (m_startAtOnce)
      m_timer.Start(kCloseDelayMs, [this] { accept(); });
  });
}

void CResetReaderDlg::reject()
{
  if (!m_cancel->isEnabled())
    return;
  // Closing by hand within the delay must stop the timer, or its accept() would follow the
  // rejection.
  m_timer.Stop();
  QDialog::reject();
}
