/*
 * Shows the outcome of the job, one row per record in the shared reader list, where the progress
 * page has left each result code as the record's tag. The rows and the summary are rebuilt on each
 * activation, because the page can be reached again after another round. In add mode the check box
 * sends the operator back to enter the next user instead of finishing.
 */
#include "PageAddUserFinish.h"

#include "gui/wizards/WizardTextIds.h"

#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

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

// Texts of the result codes on the finish page.
UINT ResultText(LONG code)
{
  // Logon failures have texts of their own and are asked for first; zero means the code is not one
  // of them and the switch decides.
  if (const UINT logon = userwizard::LogonResultText(code))
    return logon;
  switch (code) {
  case auSuccess:
    return kAddUserSucceeded;
  case auNoUserDatabase:
    return kAddUserNoUserDatabase;
  case auNotLoggedOn:
    return kAddUserNotLoggedOn;
  case auNoProgrammingCards:
    return kAddUserNoProgrammingCards;
  default:
    return kAddUserFailed;
  }
}

}  // namespace

CPageAddUserFinish::CPageAddUserFinish(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageAddUserFinish::OnInitPage()
{
  // The dialog's heading names the add wizard; an edit completes the edit wizard.
  auto* heading = userwizard::MakeHeading(
      m_data.edit ? ResourceString(kEditUserCompleting) : DialogText(kDialogId, 1400), this);
  m_rows = new QStandardItemModel(0, 2, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kColumnReader), ResourceString(kColumnComment)});
  m_list = userwizard::MakeList("resultList", m_rows, this);
  m_list->setColumnWidth(0, fontMetrics().averageCharWidth() * 18);
  FitListColumns(m_list);
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  m_addAnother = new QCheckBox(DialogText(kDialogId, 1408), this);
  m_addAnother->setObjectName(QStringLiteral("addAnother"));
  // Hidden in edit mode, the box stays unchecked, so OnWizardFinish never restarts an edit.
  m_addAnother->setVisible(!m_data.edit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_summary);
  layout->addWidget(m_addAnother);
}

int CPageAddUserFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  m_rows->removeRows(0, m_rows->rowCount());
  // Only a job that wrote to at least one reader, and to every one, succeeded.
  bool allSucceeded = m_data.record.Readers() != nullptr;
  // One failure is enough to spoil the summary: the codes 0, 4, 0 give two success rows, one
  // failure row and the "not all" text. An empty list also counts as not all.
  for (const CReaderInfo* result = m_data.record.Readers().get(); result; result = result->GetNext()) {
    const bool success = result->GetTag() == auSuccess;
    allSucceeded = allSucceeded && success;
    auto* reader = new QStandardItem(userwizard::ResultIcon(success), QString::fromStdU16String(result->GetName()));
    m_rows->appendRow({reader, new QStandardItem(ResourceString(ResultText(result->GetTag())))});
  }
  if (m_data.edit)
    m_summary->setText(ResourceString(allSucceeded ? kEditUserAllChanged : kEditUserNotAllChanged));
  else
    m_summary->setText(ResourceString(allSucceeded ? kAddUserAllAdded : kAddUserNotAllAdded));
  return 0;
}

int CPageAddUserFinish::OnWizardFinish()
{
  // Zero lets the wizard finish; the 1 returned below keeps it open for the next user.
  if (!m_addAnother->isChecked())
    return 0;
  // Unchecked again so that the next round finishes unless the operator asks for one more.
  m_addAnother->setChecked(false);
  m_data.record.Clear();
  // The records chained after this one belong to the previous card and must not follow into the
  // new user.
  m_data.record.next.reset();
  // Index 1 is the properties page, as the start page holds index 0 in add mode, the only mode
  // that shows the box.
  GetSheet()->SetCurSel(1);
  return 1;
}
