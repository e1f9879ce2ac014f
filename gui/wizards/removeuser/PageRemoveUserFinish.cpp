/*
 * Shows the result of removing users from readers, one row for each pair of user and reader, with
 * a summary below. OnSetActive reads the result codes from the tags of the reader records hanging
 * on each user record, then drops those records. OnWizardFinish either sends the operator back for
 * another removal or lets the wizard end.
 */
#include "PageRemoveUserFinish.h"

#include "gui/wizards/WizardTextIds.h"

#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/shell/startup/AppContext.h"

#include <QCheckBox>
#include <QLabel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QTreeView>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

UINT ResultText(LONG code)
{
  // Logon results are looked up first; a zero text id means the code is not one of them and the
  // removal codes below decide.
  if (const UINT logon = userwizard::LogonResultText(code))
    return logon;
  switch (code) {
  case ruRemoved:
    return kRemoveUserRemoved;
  case ruNoUserDatabase:
    return kRemoveUserNoUserDatabase;
  case ruNotLoggedOn:
    return kRemoveUserNotLoggedOn;
  case ruNotFound:
    return kRemoveUserNotFound;
  case ruInstallerOnly:
    return kRemoveNotOnUserLevel;
  default:
    return kRemoveUnknownError;
  }
}

}  // namespace

CPageRemoveUserFinish::CPageRemoveUserFinish(RemoveUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserFinish::OnInitPage()
{
  auto* heading = userwizard::MakeHeading(DialogText(kDialogId, 1450), this);
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels(
      {ResourceString(kUserLevel), ResourceString(kColumnReader), ResourceString(kColumnComment)});
  QTreeView* list = userwizard::MakeList("resultList", m_rows, this);
  // The holder and reader columns grow to their texts; the comment, which tells why a card
  // was not removed, takes the rest.
  const int em = fontMetrics().averageCharWidth();
  list->setColumnWidth(0, em * 8);
  list->setColumnWidth(1, em * 8);
  FitListColumns(list);
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_removeAnother = new QCheckBox(DialogText(kDialogId, 1454), this);
  m_removeAnother->setObjectName(QStringLiteral("removeAnother"));
  // Left hidden and unticked unless the job is for a single user, so OnWizardFinish can test the
  // box in both cases.
  m_removeAnother->setVisible(m_data.single);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(m_removeAnother);
}

int CPageRemoveUserFinish::OnSetActive()
{
  m_summary->clear();
  m_rows->removeRows(0, m_rows->rowCount());
  // Only a job that removed something, and from every reader it worked on, succeeded.
  bool any = false;
  // Starts true and falls with the first reader that did not remove the user. Since it also stays
  // true without any result, the summary needs "any" beside it.
  bool allRemoved = true;
  // The first record is a member of the shared data and the others hang on it, so the walk starts
  // at its address and there is always at least one record to visit.
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    // A user without a name is listed by card number.
    const QString who = QString::fromStdU16String(record->name.empty() ? record->cardNumber : record->name);
    for (const CReaderInfo* result = record->Readers().get(); result; result = result->GetNext()) {
      const bool removed = result->GetTag() == ruRemoved;
      any = true;
      allRemoved = allRemoved && removed;
      m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(removed), who),
                         new QStandardItem(QString::fromStdU16String(result->GetName())),
                         new QStandardItem(ResourceString(ResultText(result->GetTag())))});
    }
  }
  // The rows hold copies of the texts, so the results can go. Otherwise they would still hang on
  // the records, and another activation of the page would list them again.
  for (CUserInfo* record = &m_data.records; record; record = record->GetNext())
    record->Readers().reset();
  // The lack of readers is told before anything else. Then one removal and one ruNotLoggedOn give
  // "not all removed", and so does a job with no results at all.
  m_summary->setText(ResourceString(m_data.noReaders    ? kRemoveUserNoReaders
                                    : any && allRemoved ? kRemoveUserAllRemoved
                                                        : kRemoveUserNotAllRemoved));
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  return 0;
}

int CPageRemoveUserFinish::OnWizardFinish()
{
  if (m_removeAnother->isChecked()) {
    // The page is kept for the next round, so the tick is cleared to make the operator ask for
    // each repeat.
    m_removeAnother->setChecked(false);
    // Set before the switch, so that the page being shown already finds it.
    m_data.repeat = true;
    GetSheet()->SetCurSel(1);
    // Nonzero keeps the wizard open on the page just selected; the 0 below lets it finish.
    return 1;
  }
  // The pane is refreshed only when the wizard really ends, so a series of removals leads to one
  // refresh here; without a frame there is nothing to refresh.
  if (m_data.single && m_data.context.frame)
    m_data.context.frame->RefreshActivePane();
  return 0;
}
