/*
 * Shows the outcome of a transfer, one row per reader. OnInitPage builds the widgets with the list
 * hidden; OnSetActive fills it from the result list in the shared transfer data, where the tag of
 * each entry holds its result code, and picks the summary to match. OnWizardFinish frees the
 * results and has the frame refresh its reader view.
 */
#include "PageTransferSettingsFinish.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageTransferSettingsProgress.h"
#include "TransferShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/startup/AppContext.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QStandardItem>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using transfer_pages::kTitle;
using transfer_pages::ReadOnlyItem;
using transfer_pages::Text16;

namespace {

constexpr UINT kSettingsTransferred = 1507;
constexpr UINT kClickFinish = 65535;

}  // namespace

CPageTransferSettingsFinish::CPageTransferSettingsFinish(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  SetExterior(true);
  setWindowTitle(ResourceString(kTransferCaption));
}

void CPageTransferSettingsFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, kTitle), this);
  m_summary = new QLabel(DialogText(kDialogId, kSettingsTransferred), this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 2, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kColumnReader), ResourceString(kColumnComment)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  m_list->setColumnWidth(0, fontMetrics().averageCharWidth() * 22);
  FitListColumns(m_list);
  m_list->hide();
  auto* clickFinish = new QLabel(DialogText(kDialogId, kClickFinish), this);
  clickFinish->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_summary);
  layout->addWidget(m_list, 1);
  layout->addWidget(clickFinish);
}

int CPageTransferSettingsFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  // Drops the rows of an earlier visit but keeps the header labels, which clear() would remove as
  // well.
  m_rows->removeRows(0, m_rows->rowCount());
  bool allTransferred = true;
  for (const CReaderInfo* result = m_info.results.get(); result; result = result->GetNext()) {
    // One reader with another tag is enough to change the summary: with two readers transferred
    // and one not, two rows get the success icon, yet the text says that not all were changed.
    const bool transferred = result->GetTag() == trTransferred;
    allTransferred = allTransferred && transferred;
    m_rows->appendRow(
        {new QStandardItem(userwizard::ResultIcon(transferred), Text16(result->GetName())),
         ReadOnlyItem(ResourceString(CPageTransferSettingsProgress::GetTransferResultText(result->GetTag())))});
  }
  // Sorted after filling, by the reader name in column 0, because appended rows stay in the order
  // of the result list.
  m_rows->sort(0);
  m_summary->setText(allTransferred ? DialogText(kDialogId, kSettingsTransferred)
                                    : ResourceString(kTransferNotAllChanged));
  m_list->show();
  return 0;
}

int CPageTransferSettingsFinish::OnWizardFinish()
{
  // The rows hold their own texts and icons, so nothing in the list still needs the results.
  m_info.results.reset();
  // The frame is optional; without one there is no view to refresh.
  if (m_info.context.frame)
    m_info.context.frame->RefreshReaderView(false);
  return 0;
}
