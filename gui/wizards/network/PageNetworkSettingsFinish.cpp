#include "PageNetworkSettingsFinish.h"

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

using quarn::shell::ResourceString;
using network_pages::kTitle;
using network_pages::SetColumns;

namespace {

constexpr UINT kColumnAddress = 8809;
constexpr UINT kColumnComment = 8811;
constexpr UINT kColumnReader = 8814;
constexpr UINT kTextError = 8816;
constexpr UINT kTextNotAllChanged = 8818;
constexpr UINT kTextNotFound = 8819;
constexpr UINT kTextSomeNotLoggedOn = 8821;
constexpr UINT kTextSuccess = 8822;
constexpr UINT kTextUnknown = 8823;
constexpr UINT kTextUpdated = 8824;
constexpr UINT kCompleting = 1500;

}  // namespace

CPageNetworkSettingsFinish::CPageNetworkSettingsFinish(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(ResourceString(kTitle));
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
  SetColumns(m_rows, m_list, {{kColumnReader, 100}, {kColumnAddress, 70}, {kColumnComment, 80}});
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
  m_rows->removeRows(0, m_rows->rowCount());
  const ENetworkChangeResult result = m_data.result;
  bool allChanged = true;
  for (const CReaderInfo* reader = m_data.readers.get(); reader; reader = reader->GetNext()) {
    const LONG tag = reader->GetTag();
    const bool changed = (tag & kReaderNotChanged) == 0;
    allChanged = allChanged && changed;
    const UINT comment = changed ? kTextUpdated
                                 : tag == (kReaderNotChanged | kReaderNotLoggedOn) ? kTextSomeNotLoggedOn : kTextUnknown;
    m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(changed), QString::fromStdU16String(reader->GetName())),
                       new QStandardItem(QString::number(reader->GetNetworkAddress())),
                       new QStandardItem(ResourceString(comment))});
  }
  switch (result) {
  case ENetworkChangeResult::Success: m_result->setText(ResourceString(kTextSuccess)); break;
  case ENetworkChangeResult::NotFound: m_result->setText(ResourceString(kTextNotFound)); break;
  case ENetworkChangeResult::Failure: m_result->setText(ResourceString(kTextError)); break;
  case ENetworkChangeResult::ReaderList:
    m_result->setText(ResourceString(allChanged ? kTextSuccess : kTextNotAllChanged));
    break;
  }
  // A failure names the readers it came from, when there are any.
  m_list->setVisible(m_rows->rowCount() > 0 &&
                     (result == ENetworkChangeResult::ReaderList || result == ENetworkChangeResult::Failure));
  return 0;
}
