/*
 * Lists the API's reader networks, each with a tick that says whether it is scanned, together with
 * a box for the baud rate, and stores both. Activation fills the list and saves it at once, so the
 * records are written even when the page is skipped; Next stores the chosen rate and saves again
 * with the ticks the user left. Row n of the list and entry n of m_networks describe the same
 * network, which Save relies on.
 */
#include "WizPageConfigNetworks.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVBoxLayout>

#include "QuarnAPI.h"

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::ReadDword;

namespace {

// Bitmaps of the language module.
constexpr UINT kBitmapNetworks = 207;
// Stands in when no rate is stored, and also when the stored one is not offered in the box.
constexpr int kDefaultBaudrate = 19200;

}  // namespace

CWizPageConfigNetworks::CWizPageConfigNetworks(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kNetworksPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleNetworks));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleNetworks));
}

CWizPageConfigNetworks::~CWizPageConfigNetworks() = default;

void CWizPageConfigNetworks::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  auto* listLabel = new QLabel(DialogText(kNetworksPage, 3114), this);
  layout->addWidget(listLabel);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("networkList"));
  m_list->setIconSize(QSize(16, 16));
  listLabel->setBuddy(m_list);
  layout->addWidget(m_list, 1);

  m_speed = new QComboBox(this);
  m_speed->setObjectName(QStringLiteral("speedBox"));
  QList<int> rates{9600, 19200};
  if (ReadDword(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, u"AllowFastBaudrate") != 0)
    rates.append(38400);
  for (int rate : rates)
    m_speed->addItem(QString::number(rate), rate);
  const int stored = HasConfig(u"Baudrate") ? ConfigInt(u"Baudrate") : kDefaultBaudrate;
  // A stored 38400 is missing from the box unless AllowFastBaudrate is set: findData then gives -1
  // and the box shows 19200, which replaces the stored rate once Next is pressed.
  const int index = m_speed->findData(stored);
  m_speed->setCurrentIndex(index >= 0 ? index : m_speed->findData(kDefaultBaudrate));
  auto* speedRow = new QHBoxLayout;
  auto* speedLabel = new QLabel(DialogText(kNetworksPage, 3117), this);
  speedLabel->setBuddy(m_speed);
  speedRow->addWidget(speedLabel);
  speedRow->addWidget(m_speed);
  speedRow->addStretch();
  layout->addLayout(speedRow);
}

int CWizPageConfigNetworks::Fill()
{
  m_list->clear();
  m_networks.clear();
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kBitmapNetworks, 16);
  int added = 0;
  const bool listed = ForEachNetwork(m_context.api, [&](IReaderNetwork* network) {
    SHORT port = 0;
    if (FAILED(network->get_PortNumber(&port)))
      return;
    auto info = std::make_unique<CNetworkInfo>();
    // Load fails for a port without a stored record, and that is what makes a network count as
    // new.
    if (!info->Load(port))
      ++added;
    auto* row = new QListWidgetItem(QStringLiteral("%1 (COM%2)").arg(QString::fromStdU16String(info->name)).arg(port));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(info->scan ? Qt::Checked : Qt::Unchecked);
    if (images.size() > 1)
      row->setIcon(images[1]);
    m_list->addItem(row);
    // Added together with its row, so the indexes stay in step; a network whose port could not be
    // read got neither.
    m_networks.push_back(std::move(info));
  });
  m_listed = listed;
  if (!listed) {
    Message(kNoNetworks, ResourceString(kNoNetworks), MessageButtons::Ok);
    return -1;
  }
  if (m_list->count() > 0)
    m_list->setCurrentRow(0);
  return added;
}

void CWizPageConfigNetworks::Save()
{
  // The stored networks are those the API lists; an unattended run forgets none, and a fill
  // that had no list from the API knows nothing to store.
  if (!m_listed)
    return;
  if (!Unattended()) {
    CRegistry program;
    // The old key can go because Fill has already loaded the listed networks' records into
    // m_networks; the loop below writes them back.
    if (program.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
      program.DeleteKey(u"Networks");
  }
  const int rate = ConfigInt(u"Baudrate");
  for (int row = 0; row < m_list->count(); ++row) {
    CNetworkInfo& info = *m_networks[static_cast<size_t>(row)];
    info.scan = m_list->item(row)->checkState() == Qt::Checked;
    info.baudRate = rate;
    info.Save();
  }
}

int CWizPageConfigNetworks::OnSetActive()
{
  const int added = Fill();
  Save();
  if (Unattended()) {
    if (!HasConfig(u"Baudrate"))
      StoreInt(u"Baudrate", kDefaultBaudrate);
    if (added > 0)
      LogUnattendedNotice(ResourceString(kConfigSubTitleNetworks));
    return kReadersPage;
  }
  // Fill gives -1 when the networks could not be listed, so the test for exactly 0 keeps a simple
  // run on this page in that case as well as when new networks turned up.
  if (ConfigInitialized() && SimpleRun() && added == 0 && HasConfig(u"Baudrate"))
    return kReadersPage;
  PostWizardButtons(SimpleRun() ? CPropertySheetEx::PSWIZB_NEXT
                                : CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}

int CWizPageConfigNetworks::OnWizardBack()
{
  return GetBool(u"ShowAccountPage") ? kAccountPage : kStartPage;
}

int CWizPageConfigNetworks::OnWizardNext()
{
  const QVariant rate = m_speed->currentData();
  // The rate is stored before Save, because Save reads it back through ConfigInt and writes it
  // into each network's record.
  StoreInt(u"Baudrate", rate.isValid() ? rate.toInt() : kDefaultBaudrate, quarn::settings::kConfigurationKey);
  Save();
  return 0;
}
