/*
 * Keeps shown views oldest first in one vector, with m_index as a cursor into it. Back and Forward
 * just move the cursor, while Record cuts off what lies past it before appending. A cursor of -1
 * stands for the last entry.
 */
#include "NavigationHistory.h"

namespace quarn::shell {

void CNavigationHistory::Record(const Entry& entry)
{
  if (m_index >= 0 && m_index < static_cast<int>(m_entries.size()) - 1)
    m_entries.erase(m_entries.begin() + m_index + 1, m_entries.end());
  if (!m_lastRecorded || !(*m_lastRecorded == entry)) {
    m_entries.push_back(entry);
    if (static_cast<int>(m_entries.size()) > kLimit)
      m_entries.erase(m_entries.begin());
    m_index = -1;
  }
  m_lastRecorded = entry;
}

bool CNavigationHistory::CanGoBack() const
{
  return !m_entries.empty() && (m_index == -1 || m_index > 0);
}

bool CNavigationHistory::CanGoForward() const
{
  return m_index >= 0 && m_index < static_cast<int>(m_entries.size()) - 1;
}

std::optional<CNavigationHistory::Entry> CNavigationHistory::Back()
{
  // With three entries and m_index at -1, index becomes 2 and entry 1 is handed out; at index 0
  // nothing is, and m_index stays as it was.
  const int index = m_index == -1 ? static_cast<int>(m_entries.size()) - 1 : m_index;
  if (index < 1)
    return std::nullopt;
  m_index = index - 1;
  return m_entries[static_cast<size_t>(m_index)];
}

std::optional<CNavigationHistory::Entry> CNavigationHistory::Forward()
{
  if (m_index < 0 || m_index >= static_cast<int>(m_entries.size()) - 1)
    return std::nullopt;
  ++m_index;
  return m_entries[static_cast<size_t>(m_index)];
}

void CNavigationHistory::Clear()
{
  m_entries.clear();
  m_index = -1;
  m_lastRecorded.reset();
}

}  // namespace quarn::shell
