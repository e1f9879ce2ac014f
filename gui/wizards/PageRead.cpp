#include "PageRead.h"

#include "PropertySheetEx.h"
#include "WizPageBase.h"

#include <utility>

CPageRead::~CPageRead()
{
  quarn::shell::CBackgroundCall::Leave(std::move(m_call));
}

bool CPageRead::Begin()
{
  if (IsRunning()) {
    m_again = true;
    return false;
  }
  m_again = false;
  return true;
}

void CPageRead::Run(quarn::shell::CBackgroundCall::Work read, std::function<void()> reread)
{
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>();
  const bool started = m_call->Start([this, read, reread]() -> quarn::shell::CBackgroundCall::Done {
    const quarn::shell::CBackgroundCall::Done shown = read();
    return [this, shown, reread] { Show(shown, reread); };
  });
  if (started)
    return;
  // No worker could be made: read here, and show at once (the page is being shown).
  if (const quarn::shell::CBackgroundCall::Done shown = read())
    shown();
}

void CPageRead::Show(const quarn::shell::CBackgroundCall::Done& shown, const std::function<void()>& reread)
{
  if (m_page->GetSheet() && m_page->GetSheet()->GetActivePage() != m_page)
    return;  // left meanwhile: shown again, the page reads again
  if (std::exchange(m_again, false)) {
    if (reread)
      reread();
    return;
  }
  if (shown)
    shown();
}
