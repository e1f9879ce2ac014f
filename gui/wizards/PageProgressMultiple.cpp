/*
 * Shows a list with an empty model above a status line and starts one job from Next. Activation
 * while idle asks for Next and turns Back and Next on; the click turns the buttons off, posts the
 * job and stays on the page. The columns and rows have to come from the derived page.
 */
#include "PageProgressMultiple.h"

#include "WizardTextIds.h"

#include "PropertySheetEx.h"

#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/ResourceText.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

namespace {

}  // namespace

CPageProgressMultiple::CPageProgressMultiple(CWizardValueStore* store, UINT titleId, UINT headerTitleId,
                                             UINT headerSubTitleId, QWidget* parent)
  : CWizPageBase(kDialogId, store, parent), m_title(quarn::shell::ResourceString(titleId))
{
  SetHeaderTitle(quarn::shell::ResourceString(headerTitleId));
  SetHeaderSubTitle(quarn::shell::ResourceString(headerSubTitleId));
}

void CPageProgressMultiple::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  m_list = new CProgressListViewCtrl(this);
  m_list->setObjectName(QStringLiteral("progressList"));
  m_rows = new QStandardItemModel(this);
  m_list->setModel(m_rows);
  layout->addWidget(m_list, 1);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("statusText"));
  layout->addWidget(m_status);
}

int CPageProgressMultiple::OnSetActive()
{
  if (IsRunning())
    return 0;
  m_status->setText(quarn::shell::ResourceString(kPressNext));
  setWindowTitle(m_title);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  return 0;
}

int CPageProgressMultiple::OnWizardNext()
{
  // After SetDone(true) the 0 lets the wizard move on, so a finished job is not started twice.
  if (m_done)
    return 0;
  PostWizardButtons(0);
  PostStartWork();
  return -1;
}
