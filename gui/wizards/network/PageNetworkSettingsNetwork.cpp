/*
 * Lists the reader networks and loads the record of the one selected. Each activation fills the
 * list afresh through the API, and leaving the page turns the selected row back into a port
 * number, loads that port's record into the shared data and notes the speed it came with. The
 * properties and scanning pages work on that record, so it has to be loaded before they are shown.
 */
#include "PageNetworkSettingsNetwork.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/config/ConfigWizard.h"

#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/startup/AppContext.h"

#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QItemSelectionModel>
#include <QList>
#include <QModelIndex>
#include <QModelIndexList>
#include <QPixmap>
#include <QSize>
#include <QStandardItem>
#include <QString>

using namespace quarn::wizards::text;

using network_pages::SetColumns;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kBitmapNetworks = 207;

}  // namespace

CPageNetworkSettingsNetwork::CPageNetworkSettingsNetwork(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kNetworkSettingsTitle));
  SetHeaderTitle(ResourceString(kNetworkSettingsTitleNetwork));
  SetHeaderSubTitle(ResourceString(kNetworkSettingsSubTitleNetwork));
}

void CPageNetworkSettingsNetwork::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 3, this);
  m_list = userwizard::MakeList("networkList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  SetColumns(
      m_rows, m_list,
      {{kNetworkSettingsColumnNetwork, 150}, {kNetworkSettingsColumnPort, 50}, {kNetworkSettingsColumnBps, 100}});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
}

void CPageNetworkSettingsNetwork::Fill()
{
  m_rows->removeRows(0, m_rows->rowCount());
  // Without the API the list stays empty and no message appears; LoadSelected then uses port 0.
  IApplication* api = m_data.context.api;
  if (!api)
    return;
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kBitmapNetworks, 16);
  const bool listed = ForEachNetwork(api, [&](IReaderNetwork* network) {
    const CNetworkInfo info(network);
    // A network the program does not scan carries the no-entry image.
    const int image = info.scan ? 0 : 1;
    auto* name = new QStandardItem(QString::fromStdU16String(info.name));
    // A bitmap that gave too few images leaves the row without an icon instead of reading past the
    // end of the list.
    if (image < images.size())
      name->setIcon(images[image]);
    // The port travels with the name item, in column 0, because LoadSelected reads it from there
    // instead of parsing the displayed text.
    name->setData(info.portNumber, Qt::UserRole);
    m_rows->appendRow({name, new QStandardItem(QString::number(info.portNumber)),
                       new QStandardItem(ResourceString(kBaudRate, info.baudRate))});
  });
  // The warning depends on what ForEachNetwork returned, not on the number of rows.
  if (!listed && m_data.context.messageBox)
    ShowResourceMessage(*m_data.context.messageBox, this, kNetworkSettingsNoNetworks, MessageIcon::Warning,
                        MessageButtons::Ok);
  // The first row is selected so that there is a network to go on with. This also happens on
  // coming back to the page: an earlier selection is not restored.
  if (m_rows->rowCount() > 0) {
    const QModelIndex first = m_rows->index(0, 0);
    m_list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(first);
  }
}

int CPageNetworkSettingsNetwork::OnSetActive()
{
  PostWizardButtons(kBackNext);
  Fill();
  return 0;
}

void CPageNetworkSettingsNetwork::LoadSelected()
{
  const QModelIndexList selected = m_list->selectionModel()->selectedRows();
  const SHORT port = selected.isEmpty() ? 0 : static_cast<SHORT>(selected.first().data(Qt::UserRole).toInt());
  m_data.record.Load(port);
  // Kept apart because the properties page overwrites the record's speed. With 9600 loaded and
  // 38400 chosen, the record says 38400 and this still says 9600.
  m_data.storedBaudRate = m_data.record.baudRate;
}

int CPageNetworkSettingsNetwork::OnWizardNext()
{
  LoadSelected();
  return 0;
}

int CPageNetworkSettingsNetwork::OnApply()
{
  LoadSelected();
  return 0;
}
