/*
 * Shows how each reader's upload went and, at Finish, renews what the main window shows.
 * OnSetActive rebuilds the result list from the readers stored under SelectedReaders, each one's
 * tag being its upload result. OnWizardFinish may run twice: the first press starts a logon of the
 * current reader and keeps the sheet open, and the logon's end sets m_loggedOn and presses Finish
 * again, which then closes the sheet. Without a current reader, or when the logon doesn't start,
 * the first press closes it.
 */
#include "PageUploadFirmwareFinish.h"

#include "gui/wizards/WizardTextIds.h"

#include "gui/wizards/PageUploadProgress.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComVariant.h"

#include <QHeaderView>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QTreeView>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

CPageUploadFirmwareFinish::CPageUploadFirmwareFinish(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(kDialogId, store), m_context(context)
{
  SetExterior(true);
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, 1800), this);
  m_finalError = new QLabel(this);
  m_finalError->setObjectName(QStringLiteral("finalError"));
  m_finalError->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels(
      {ResourceString(kColumnReader), ResourceString(kColumnAddress), ResourceString(kUploadColumnComment)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  // Widths are counted in average characters, 16 for the reader and 10 for the address, so they
  // follow the font; the comment column stretches over the rest.
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 16);
  m_list->setColumnWidth(1, em * 10);
  FitListColumns(m_list);
  m_list->header()->setStretchLastSection(true);
  m_list->setSortingEnabled(true);
  m_list->sortByColumn(0, Qt::AscendingOrder);
  m_list->hide();
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  auto* clickFinish = new QLabel(DialogText(kDialogId, 65535), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_finalError);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(clickFinish);
}

int CPageUploadFirmwareFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  m_finalError->setText(GetString(u"FinalError"));
  m_finalError->setVisible(!m_finalError->text().isEmpty());
  // The page can become active more than once, so rows of an earlier visit go first.
  m_rows->removeRows(0, m_rows->rowCount());
  bool allUploaded = true;
  for (const CReaderInfo* record = GetReaderList(u"SelectedReaders").get(); record; record = record->GetNext()) {
    const LONG tag = record->GetTag();
    // Tag 0 means uploaded; a single other tag is enough to change the summary.
    allUploaded = allUploaded && tag == 0;
    auto* address = new QStandardItem;
    // Stored as a number, not as text, so that sorting by this column puts 9 before 10.
    address->setData(static_cast<int>(record->GetNetworkAddress()), Qt::DisplayRole);
    m_rows->appendRow(
        {new QStandardItem(userwizard::ResultIcon(tag == 0), QString::fromStdU16String(record->GetName())), address,
         new QStandardItem(GetUploadResultText(tag))});
  }
  CComVariant time = GetValue(u"UploadTime");
  CComVariant milliseconds;
  // Whole seconds, rounded down: 61999 ms gives 61. A stored time that can't be converted counts
  // as 0.
  const ULONG seconds = SUCCEEDED(VariantChangeType(&milliseconds, &time, 0, VT_UI4)) ? milliseconds.ulVal / 1000 : 0;
  m_summary->setText(allUploaded ? ResourceString(kUploadAllUploaded, seconds) : ResourceString(kUploadNotAllUploaded));
  m_list->show();
  return 0;
}

int CPageUploadFirmwareFinish::OnWizardFinish()
{
  if (m_loggedOn)
    return 0;  // the logon below is over: the sheet closes
  // A further press while the logon runs must neither start a second one nor close the sheet.
  if (m_logonCall && m_logonCall->IsRunning())
    return -1;
  quarn::shell::IFrameServices* frame = m_context.frame;
  if (frame)
    frame->RefreshReaderView(false);
  // Holds frame by value because the logon's callback runs it after this method has returned.
  const auto refreshInformation = [frame] {
    // The reader information page shows the versions just changed.
    if (frame && frame->SelectedFolderId() == 4098)
      frame->RefreshActivePane();
  };
  CReaderInfo* record = m_context.currentReader;
  if (!record || !record->GetReader()) {
    refreshInformation();
    return 0;
  }
  // The logon waits on the line on a worker; the sheet stays, its buttons off, until it is over.
  CPropertySheetEx* sheet = GetSheet();
  if (!m_logonCall)
    m_logonCall = std::make_unique<quarn::shell::CBackgroundCall>(this);
  // The callback ignores the logon's result, so a failed logon closes the sheet too. Buttons and
  // closing are enabled again before the second press is posted.
  const bool started = EnsureReaderLoggedOnLater(*m_logonCall, record, true, userwizard::LogonContext(m_context, sheet),
                                                 [this, sheet, refreshInformation](bool) {
                                                   refreshInformation();
                                                   m_loggedOn = true;
                                                   sheet->EnableClose(true);
                                                   sheet->SetWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
                                                   sheet->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
                                                 });
  if (!started) {
    refreshInformation();
    return 0;
  }
  // Blocked only once the logon has started; the returns above leave the sheet free to close.
  sheet->SetWizardButtons(0);
  sheet->EnableClose(false);
  return -1;
}
