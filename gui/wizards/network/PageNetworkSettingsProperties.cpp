/*
 * Lets the operator choose the network's speed and whether its readers are to be changed too.
 * OnInitPage offers the speeds up to a maximum from the registry, OnSetActive selects the record's
 * speed and starts counting the network's readers in the background, and OnApply stores both
 * choices in the shared data. The check box is enabled only once the count has found a reader.
 */
#include "PageNetworkSettingsProperties.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"

#include "DialogText.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComPtr.h"
#include "platform/registry/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kSpeedLabel = 1504;
constexpr UINT kUpdateReaders = 1505;
constexpr UINT kNote = 104;
constexpr LONG kDefaultMaximumBaudrate = 38400;
// Only rates up to the maximum are offered: with the default of 38400 the box holds 9600, 19200
// and 38400, but not 57600.
constexpr LONG kOfferedRates[] = {9600, 19200, 38400, 57600};

// The offered speeds' upper bound: HKCU Software\Tarvelo\Quarn "MaximumBaudrate".
LONG MaximumBaudrate()
{
  // The default stands when the settings key cannot be opened.
  DWORD maximum = kDefaultMaximumBaudrate;
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    key.QueryDWORD(u"MaximumBaudrate", maximum);
  return static_cast<LONG>(maximum);
}

}  // namespace

CPageNetworkSettingsProperties::CPageNetworkSettingsProperties(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kNetworkSettingsTitle));
  SetHeaderTitle(ResourceString(kNetworkSettingsTitleProperties));
  SetHeaderSubTitle(ResourceString(kNetworkSettingsSubTitleProperties));
}

CPageNetworkSettingsProperties::~CPageNetworkSettingsProperties()
{
  // The count may still be waiting for the network, so it is handed over to end on its own instead
  // of holding up the closing of the page.
  quarn::shell::CBackgroundCall::Leave(std::move(m_count));
}

void CPageNetworkSettingsProperties::OnInitPage()
{
  m_speed = new QComboBox(this);
  m_speed->setObjectName(QStringLiteral("speedBox"));
  const LONG maximum = MaximumBaudrate();
  // The rate is stored as the entry's data; OnSetActive finds the entry by it and OnApply reads it
  // back, so neither depends on the text shown.
  for (LONG rate : kOfferedRates)
    if (rate <= maximum)
      m_speed->addItem(ResourceString(kBaudRate, rate), static_cast<int>(rate));
  m_updateReaders = new QCheckBox(DialogText(kDialogId, kUpdateReaders), this);
  m_updateReaders->setObjectName(QStringLiteral("updateReaders"));
  m_updateReaders->setChecked(true);
  m_note = MakeNoteCtrl(DialogText(kDialogId, kNote), this);
  m_note->setObjectName(QStringLiteral("warningNote"));
  m_note->show();

  auto* speedLabel = new QLabel(DialogText(kDialogId, kSpeedLabel), this);
  speedLabel->setBuddy(m_speed);
  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(speedLabel);
  speedRow->addWidget(m_speed);
  speedRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(speedRow);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(m_updateReaders);
  layout->addStretch();
  layout->addWidget(m_note);
}

int CPageNetworkSettingsProperties::OnSetActive()
{
  PostWizardButtons(kBackNext);
  // A stored speed that is not offered selects nothing; the record then keeps it.
  m_speed->setCurrentIndex(m_speed->findData(static_cast<int>(m_data.record.baudRate)));
  // The network's readers are counted on the worker: the box to change them waits for it.
  const CComPtr<IApplication> api = m_data.context.api;
  const SHORT port = m_data.record.portNumber;
  // Holds its own copies of the interface pointer and the port, so that counting uses nothing of
  // the page. A missing API, a network that is not found and a failed count all give 0.
  const auto count = [api, port] {
    LONG readers = 0;
    CComPtr<IReaderNetwork> network;
    if (api && api->FindReaderNetwork(port, &network) == S_OK && network && FAILED(network->get_ReaderCount(&readers)))
      readers = 0;
    return readers;
  };
  if (!m_count)
    m_count = std::make_unique<quarn::shell::CBackgroundCall>();
  if (m_count->IsRunning())
    return 0;  // the running count sets the box
  // Disabled before the start, so that the finished count has the last word on the box.
  m_updateReaders->setEnabled(false);
  // The count runs in the outer function; the check box is touched only in the one it returns,
  // because Qt widgets belong to the GUI thread.
  const bool started = m_count->Start([this, count]() -> quarn::shell::CBackgroundCall::Done {
    const LONG readers = count();
    return [this, readers] { m_updateReaders->setEnabled(readers > 0); };
  });
  // Here the count runs in this call, so the page does not respond until it is done.
  if (!started)
    m_updateReaders->setEnabled(count() > 0);  // no worker could be made
  return 0;
}

int CPageNetworkSettingsProperties::OnApply()
{
  // The index is -1 when the stored speed is not offered and nothing was chosen. A stored 57600
  // under a maximum of 38400 thus stays 57600.
  if (m_speed->currentIndex() >= 0)
    m_data.record.baudRate = m_speed->currentData().toInt();
  // A ticked box counts even while it is disabled.
  m_data.updateReaders = m_updateReaders->isChecked();
  return 0;
}
