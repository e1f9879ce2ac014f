/*
 * Gives a reader a new network address and shows how that went. OK checks the number, connects to
 * the reader's events and starts the change on a worker; progress events then move the bar, and
 * the finish event reads the reader's name and identity on a second worker before the end is
 * shown. The start's result and the finish event can arrive in either order. m_changing, set from
 * OK until the change ends or fails to start, and m_ended let each side see what the other has
 * done.
 */
#include "SetAddressDlg.h"

#include "WizardTextIds.h"

#include "AddressBox.h"
#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kAddressIcon = 257;  // language module icon
constexpr UINT kAddressCaption = 0;
constexpr UINT kWarning = 104;
constexpr UINT kNewAddressLabel = 2205;
constexpr int kAddressReaderInformationPage = 4098;

}  // namespace

// Without a reader given, the context's current one is used; if that is missing too, OK does
// nothing. Start and end have a call each, because the finish event can come before the result of
// the start has been handled.
CSetAddressDlg::CSetAddressDlg(quarn::shell::AppContext& context, CReaderInfo* reader, QWidget* parent)
  : QDialog(parent), m_context(context), m_reader(reader ? reader : context.currentReader),
    m_startCall(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_endCall(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setWindowTitle(DialogText(kDialogId, kAddressCaption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kAddressIcon, QStyle::SP_MessageBoxInformation);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  connect(m_ok, &QPushButton::clicked, this, &CSetAddressDlg::OnOk);

  m_usage = AddReaderOpText(frame, this, "usageText");
  m_label = new QLabel(DialogText(kDialogId, kNewAddressLabel), this);
  m_label->setObjectName(QStringLiteral("addressLabel"));
  auto* address = new CAddressBox(this);
  address->SetLowestAddress(1);  // 0 is no reader's address
  m_address = address;
  m_address->setObjectName(QStringLiteral("addressEdit"));
  m_label->setBuddy(m_address);
  m_note = new CNoteCtrl(this);
  m_note->setObjectName(QStringLiteral("warningNote"));
  m_note->SetBorder(true);
  m_note->SetImageList(LoadBitmapResource(kNoteBitmap));
  m_note->SetImage(niWarning);
  QFont bold = m_note->font();
  bold.setWeight(QFont::Bold);
  m_note->setFont(bold);
  m_note->SetText(DialogText(kDialogId, kWarning));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progressBar"));
  m_progress->setRange(0, 100);
  m_progress->setTextVisible(false);
  // The hidden bar keeps its place in the layout, so the dialog does not jump when the bar
  // appears.
  QSizePolicy keep = m_progress->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  m_progress->setSizePolicy(keep);
  m_progress->hide();

  auto* row = new QHBoxLayout;
  row->addWidget(m_label);
  row->addWidget(m_address);
  row->addStretch();
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addLayout(row);
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_note);
  frame.content->addWidget(m_progress);

  if (m_reader) {
    m_usage->setText(ResourceString(kAddressUsage, m_reader->GetName()));
    m_address->setValue(m_reader->GetNetworkAddress());
  }
  m_address->setFocus();
  m_address->selectAll();
}

CSetAddressDlg::~CSetAddressDlg()
{
  // A running worker ends first; its result is dropped.
  m_startCall.reset();
  m_endCall.reset();
  UnadviseAll();
}

void CSetAddressDlg::RefuseAddress(UINT text)
{
  if (m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, this, text, MessageIcon::Information, MessageButtons::Ok);
  m_address->setFocus();
  m_address->selectAll();
}

void CSetAddressDlg::OnOk()
{
  IProximityReader* reader = m_reader ? m_reader->GetReader() : nullptr;
  if (!reader || m_changing)
    return;
  bool number = false;
  // Surrounding blanks are accepted, so " 12 " gives 12; "12a" or an empty field leaves number
  // false and is refused.
  const int address = m_address->text().trimmed().toInt(&number);
  if (!number || address < 1 || address > kMaxAddress) {
    m_address->setValue(m_reader->GetNetworkAddress());
    RefuseAddress(kAddressWrong);
    return;
  }
  // Both members are set before the events are connected and the change starts: a finish event is
  // matched against m_changing and judged by m_requested, and it may come before the start
  // returns.
  m_changing = reader;
  m_requested = static_cast<SHORT>(address);
  const HRESULT hr = Advise(reader);
  if (FAILED(hr)) {
    OnStarted(hr, address);
    return;
  }
  // The start waits for the network (another reader's exchange may hold it): on a worker,
  // with the buttons held meanwhile.
  m_ok->setEnabled(false);
  // Disabling Cancel also blocks Escape and the window's close button, through reject().
  m_cancel->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // The worker holds its own reference, so the reader outlives the call even if m_changing is
  // released meanwhile.
  CComPtr<IProximityReader> changing = reader;
  const bool started = m_startCall->Start([this, changing, address]() -> quarn::shell::CBackgroundCall::Done {
    const HRESULT result = changing->ChangeNetworkAddress(static_cast<SHORT>(address), VARIANT_TRUE, VARIANT_TRUE);
    return [this, result, address] { OnStarted(result, address); };
  });
  // With no worker the code goes through the general error branch of OnStarted, which ends the
  // dialog with the error text.
  if (!started)
    OnStarted(E_OUTOFMEMORY, address);
}

void CSetAddressDlg::OnStarted(HRESULT hr, int address)
{
  unsetCursor();
  if (hr == S_OK) {
    // An empty m_changing means the finish event came first. Showing the bar and disabling Cancel
    // now would leave the ended dialog impossible to close.
    if (m_changing) {
      m_progress->setValue(0);
      m_progress->show();
      m_ok->setEnabled(false);
      m_cancel->setEnabled(false);
    }
    return;
  }
  // The start failed or was not needed. Clearing m_changing lets OK start another attempt, since
  // OnOk returns while it is set.
  if (m_changing) {
    Unadvise(m_changing);
    m_changing.Release();
  }
  if (m_ended || m_endCall->IsRunning())
    return;  // a start that failed has reported its end already
  m_ok->setEnabled(true);
  m_cancel->setEnabled(true);
  if (hr == S_FALSE)
    return;  // the reader has this address already
  if (hr == E_INVALIDARG) {
    RefuseAddress(kAddressInUse);
    return;
  }
  EndDisplay(ResourceString(kAddressError, m_reader->GetName(), address, static_cast<LONG>(hr)));
}

// Only the restart within the address change moves the bar. Values that do not convert to a 16-bit
// number are skipped, and the rest are held to the bar's range: 130 shows as 100, -5 as 0.
HRESULT CSetAddressDlg::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType, const VARIANT& info)
{
  CComVariant position;
  if (type == ptChangingNetworkAddress && subType == sptResetting && SUCCEEDED(position.ChangeType(VT_I2, &info)))
    m_progress->setValue(std::clamp<int>(position.iVal, 0, 100));
  return S_OK;
}

HRESULT CSetAddressDlg::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  CComQIPtr<IProximityReader> reader(source);
  if (type != ptChangingNetworkAddress || !m_changing || !reader.IsEqualObject(m_changing))
    return S_OK;
  CComPtr<IProximityReader> changed = m_changing;
  // Emptied before the disconnect and the reading, so a second finish event is ignored and a late
  // OnStarted sees that the change is over.
  m_changing.Release();
  Unadvise(changed);
  const SHORT requested = m_requested;
  // The name, and the record's reader facts, may be reader commands: read on a worker; the
  // end shows once they are in.
  auto finish = [this, changed, requested, result](const std::u16string& nameText,
                                                   const CReaderInfo::Identity& identity) {
    const SHORT address = identity.networkAddress;
    // A reader that was not seen back after its restart in time (S_FALSE, no error) holds the
    // new address all the same: it was written to the reader before the restart, and the
    // reader is now addressed there. Only an address read back unchanged was not changed.
    const bool changedAddress = result == S_OK || (result == S_FALSE && address == requested);
    // The record takes over the reader with its new identity before the pane is refreshed, so the
    // refresh finds the new address there.
    m_reader->SetReader(changed, identity);
    EndDisplay(ResourceString(changedAddress ? kAddressReady : kAddressNotSet, nameText, static_cast<LONG>(address)));
    if (m_context.frame && m_context.frame->SelectedFolderId() == kAddressReaderInformationPage)
      m_context.frame->RefreshActivePane();
  };
  // Touches the reader but no member of the dialog, so it can run on the worker. If the name
  // cannot be read, an empty one is used.
  const auto read = [changed] {
    CComBSTR name;
    changed->get_Name(&name);
    return std::make_pair(std::u16string(name.m_str ? name.m_str : u""), CReaderInfo::ReadIdentity(changed));
  };
  const bool started = m_endCall->Start([read, finish]() -> quarn::shell::CBackgroundCall::Done {
    const auto [nameText, identity] = read();
    return [finish, nameText, identity] { finish(nameText, identity); };
  });
  // With no worker the reading is done here: the dialog blocks for that time but still reaches its
  // end.
  if (!started) {
    const auto [nameText, identity] = read();
    finish(nameText, identity);
  }
  return S_OK;
}

void CSetAddressDlg::EndDisplay(const QString& text)
{
  // Tells a late OnStarted that the end is on display, so it neither enables OK again nor replaces
  // the text.
  m_ended = true;
  m_usage->setText(text);
  ShowCloseButton(m_cancel);
  HideAll({m_ok, m_progress, m_note, m_label, m_address});
}

void CSetAddressDlg::reject()
{
  // While Cancel is disabled a change is under way, and closing is ignored until OnStarted or the
  // end display frees the button.
  if (m_cancel->isEnabled())
    QDialog::reject();
}
