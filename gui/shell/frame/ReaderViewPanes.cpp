/*
 * Maps a view to a pane slot, makes the slot's pane when it is first chosen, and keeps one pane's
 * window visible in the host. A view goes from TargetOf through Choose and CreateWindow to
 * ShowWindow, after which TakeChange tells whether pane or window differ from those last
 * announced. Panes stay in their slots when another is chosen, so coming back to a view reuses
 * them.
 */
#include "ReaderViewPanes.h"

#include "platform/base/Types.h"

namespace quarn::shell {

using namespace readerview;

CReaderViewPanes::Target CReaderViewPanes::TargetOf(const ViewItem& item)
{
  switch (item.kind) {
  case kStart:
    return {psHtml, 0, QStringLiteral("StartPage.htm")};
  case kSearch:
    return {psHtml, 0, QStringLiteral("SearchResults.htm")};
  case kReader:
    return {psHtml, 0, QStringLiteral("ReaderInfo.htm")};
  case kAllReaders:
    return {psHtml, 0, QStringLiteral("AllReaders.htm")};
  case kNetwork:
  case kNetworkInformation:
    return {psHtml, 0, QStringLiteral("NetworkInfo.htm")};
  case kAllSecurityEvents:
  case kAllConfigurationEvents:
    // The kinds are adjacent, so their distance is the folder: 97 gives 0 and 98 gives 1.
    // kAllAllEvents (100) would give 3, hence its own case.
    return {psEventsAll, item.kind - kAllSecurityEvents, {}};
  case kAllAllEvents:
    return {psEventsAll, 255, {}};
  case kAllUserGroup:
    return {psUsersAll, item.extra, {}};
  case kAllAllUsers:
    return {psUsersAll, -1, {}};
  case kReaderUserGroup:
    return {psUsersOne, item.extra, {}};
  case kReaderAllUsers:
    return {psUsersOne, -1, {}};
  case kReaderSecurityEvents:
  case kReaderConfigurationEvents:
    return {psEventsOne, item.kind - kReaderSecurityEvents, {}};
  case kReaderAllEvents:
    return {psEventsOne, 255, {}};
  case kReaderParameters:
    return {psParameters, 0, {}};
  case kTimeScheme:
    // The low 16 bits are read as a signed number, so the -1 of a new scheme becomes 65535 and
    // then -1 again.
    return {psTimeSchemes, static_cast<SHORT>(item.object & 0xFFFF), {}};
  default:
    return {};
  }
}

PaneKind CReaderViewPanes::KindOf(Slot slot)
{
  switch (slot) {
  case psUsersOne:
  case psUsersAll:
    return PaneKind::Users;
  case psEventsOne:
  case psEventsAll:
    return PaneKind::Events;
  case psParameters:
    return PaneKind::Parameters;
  case psTimeSchemes:
    return PaneKind::TimeSchemes;
  default:
    return PaneKind::HtmlView;
  }
}

CReaderViewPanes::CReaderViewPanes(const CPaneTable& panes, QWidget* host) : m_panes(panes), m_host(host) {}

CReaderViewPanes::~CReaderViewPanes()
{
  m_active = nullptr;
  for (auto& pane : m_pane) {
    // Taken before the pane goes. If the pane deletes its window itself, the QPointer turns null
    // and the delete below does nothing.
    const QPointer<QWidget> window = pane ? pane->Window() : nullptr;
    pane.reset();
    delete window.data();
  }
}

void CReaderViewPanes::Deactivate(int flag)
{
  if (m_active)
    m_active->Deactivate(flag);
}

void CReaderViewPanes::Choose(const Target& target, const QString& title)
{
  m_active = nullptr;
  const Slot slot = target.slot;
  if (slot == psCount)
    return;
  if (!m_pane[slot]) {
    // The slots for one reader and for all readers share a kind, so Make is also told which of the
    // two is wanted.
    const PaneKind kind = KindOf(slot);
    if (m_panes.Has(kind))
      m_pane[slot] = m_panes.Make(kind, slot == psUsersAll || slot == psEventsAll);
  }
  if (m_pane[slot]) {
    m_active = m_pane[slot].get();
    if (slot != psHtml)
      m_panes.SetFolder(KindOf(slot), *m_active, target.folder);
    return;
  }
  if (!m_placeholder[slot])
    m_placeholder[slot] = std::make_unique<CPlaceholderPane>();
  if (!m_placeholder[slot]->Window() && m_host)
    m_placeholder[slot]->Create(m_host, 0);
  m_placeholder[slot]->SetTitle(title);
  m_active = m_placeholder[slot].get();
}

bool CReaderViewPanes::IsPlugged(Slot slot) const
{
  // psCount is one past the last slot and must be ruled out before indexing; without the test of
  // m_active, an empty slot would equal a null active pane.
  return slot != psCount && m_active && m_pane[slot].get() == m_active;
}

void CReaderViewPanes::CreateWindow()
{
  if (m_active && !m_active->Window() && m_host)
    m_active->Create(m_host, 0);
}

void CReaderViewPanes::ShowWindow()
{
  QWidget* window = m_active ? m_active->Window() : nullptr;
  if (m_shownWindow && m_shownWindow != window)
    m_shownWindow->hide();
  m_shownWindow = window;
  if (window) {
    // A layout in the host would place the window itself, so the size is set only when there is
    // none.
    if (m_host && window->parentWidget() == m_host && !m_host->layout())
      window->setGeometry(m_host->rect());
    window->show();
  }
}

bool CReaderViewPanes::TakeChange()
{
  QWidget* window = m_active ? m_active->Window() : nullptr;
  // The window is compared too, because a pane announced without one may get it later.
  if (m_active == m_announcedPane && window == m_announcedWindow)
    return false;
  m_announcedPane = m_active;
  m_announcedWindow = window;
  return true;
}

}  // namespace quarn::shell
