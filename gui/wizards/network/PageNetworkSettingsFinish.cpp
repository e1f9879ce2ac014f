/*
 * Shows how the change ended: a sentence for the overall result and, where it helps, a list with a
 * row for each reader record. OnInitPage builds the widgets, and OnSetActive fills them from the
 * result and the chain of reader records in the shared data, so the page must be initialised
 * before it is activated. Nothing is written back to the data.
 */
#include "PageNetworkSettingsFinish.h"

#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ReaderInfo.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QSize>
#include <QStandardItem>
#include <QString>

using namespace quarn::wizards::text;

using network_pages::SetColumns;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kCompleting = 1500;

}  // namespace

CPageNetworkSettingsFinish::CPageNetworkSettingsFinish(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(ResourceString(kNetworkSettingsTitle));
}

void CPageNetworkSettingsFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, kCompleting), this);
  m_result = new QLabel(this);
  m_result->setObjectName(QStringLiteral("resultText"));
  m_result->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 3, this);
  m_list = userwizard::MakeList("readerList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  SetColumns(
      m_rows, m_list,
      {{kNetworkSettingsColumnReader, 100}, {kNetworkSettingsColumnAddress, 70}, {kNetworkSettingsColumnComment, 80}});
  // Hidden until OnSetActive knows whether there are rows to show; meanwhile the stretch at the
  // end of the layout keeps the texts at the top.
  m_list->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addSpacing(heading->fontMetrics().height());
  layout->addWidget(m_result);
  layout->addWidget(m_list, 1);
  layout->addStretch();
}

int CPageNetworkSettingsFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  // Removing the rows, unlike clearing the model, keeps the column headings, and a second
  // activation does not list the readers twice.
  m_rows->removeRows(0, m_rows->rowCount());
  const ENetworkChangeResult result = m_data.result;
  // Stays true when there are no records, so a ReaderList result with an empty chain reads as
  // success.
  bool allChanged = true;
  for (const CReaderInfo* reader = m_data.readers.get(); reader; reader = reader->GetNext()) {
    const LONG tag = reader->GetTag();
    const bool changed = (tag & kReaderNotChanged) == 0;
    allChanged = allChanged && changed;
    // The kReaderNotChanged bit alone decides between changed and not changed. The "not logged on"
    // text needs exactly the two bits: kReaderNotChanged by itself, or with any other bit added,
    // gets the unknown text.
    const UINT comment = changed                                           ? kNetworkSettingsUpdated
                         : tag == (kReaderNotChanged | kReaderNotLoggedOn) ? kNetworkSettingsSomeNotLoggedOn
                                                                           : kNetworkSettingsUnknown;
    // The model takes ownership of the items in the row, and removeRows deletes them.
    m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(changed), QString::fromStdU16String(reader->GetName())),
                       new QStandardItem(QString::number(reader->GetNetworkAddress())),
                       new QStandardItem(ResourceString(comment))});
  }
  switch (result) {
  case ENetworkChangeResult::Success:
    m_result->setText(ResourceString(kNetworkSettingsSuccess));
    break;
  case ENetworkChangeResult::NotFound:
    m_result->setText(ResourceString(kNetworkSettingsNotFound));
    break;
  case ENetworkChangeResult::Failure:
    m_result->setText(ResourceString(kNetworkSettingsError));
    break;
  case ENetworkChangeResult::ReaderList:
    // ReaderList leaves the verdict to the rows: one reader that was not changed is enough for the
    // "not all changed" text.
    m_result->setText(ResourceString(allChanged ? kNetworkSettingsSuccess : kNetworkSettingsNotAllChanged));
    break;
  }
  // A failure names the readers it came from, when there are any.
  m_list->setVisible(m_rows->rowCount() > 0 &&
                     (result == ENetworkChangeResult::ReaderList || result == ENetworkChangeResult::Failure));
  return 0;
}
