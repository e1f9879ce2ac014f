/*
 * Lays out a status line, one bar and a free text line, and moves the page between idle and
 * running. Activation sets the idle state with Back and Next on; Next shows the bar, turns the
 * buttons off, posts the job and keeps the wizard on this page. ShowBar acts on the bar in use,
 * which UsePlainBar can switch from busy to plain once the job knows its progress.
 */
#include "PageProgress.h"

#include "WizardTextIds.h"

#include "PropertySheetEx.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/ResourceText.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

namespace {

}  // namespace

CPageProgress::CPageProgress(UINT titleId, UINT headerTitleId, UINT headerSubTitleId, bool busyBar,
                             CWizardValueStore* store, QWidget* parent)
  : CWizPageBase(kDialogId, store, parent), m_title(quarn::shell::ResourceString(titleId)), m_busyBar(busyBar)
{
  SetHeaderTitle(quarn::shell::ResourceString(headerTitleId));
  SetHeaderSubTitle(quarn::shell::ResourceString(headerSubTitleId));
}

void CPageProgress::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  layout->addWidget(m_status);
  if (m_busyBar) {
    m_busy = new CBusyBar(false, this);
    m_busy->setObjectName(QStringLiteral("busyBar"));
    layout->addWidget(m_busy);
  } else {
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
  }
  m_free = new QLabel(this);
  m_free->setObjectName(QStringLiteral("freeText"));
  m_free->setWordWrap(true);
  layout->addWidget(m_free);
  layout->addStretch();
}

void CPageProgress::UsePlainBar()
{
  // A second call finds m_bar set and adds no other bar. Inserting right after the busy bar keeps
  // the free text below it.
  if (!m_bar) {
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->indexOf(m_busy) + 1, m_bar);
  }
  if (m_busy) {
    m_busy->Stop();
    m_busy->hide();
  }
  m_plainBar = true;
  m_bar->show();
}

void CPageProgress::ShowBar(bool show)
{
  // Once the plain bar has taken over, the busy bar still exists but must stay hidden, so the flag
  // decides as well as the pointer.
  if (m_busy && !m_plainBar) {
    m_busy->setVisible(show);
    if (show)
      m_busy->Start();
    else
      m_busy->Stop();
  } else {
    m_bar->setVisible(show);
  }
}

int CPageProgress::OnSetActive()
{
  // Shown again during a run, the page keeps the job's texts, bar and disabled buttons.
  if (IsRunning())
    return 0;
  ShowBar(false);
  m_status->setText(quarn::shell::ResourceString(kPressNext));
  m_free->clear();
  setWindowTitle(m_title);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  return 0;
}

int CPageProgress::OnKillActive()
{
  if (m_busy)
    m_busy->Stop();
  return 0;
}

int CPageProgress::OnWizardNext()
{
  ShowBar(true);
  PostWizardButtons(0);
  PostStartWork();
  return -1;
}
