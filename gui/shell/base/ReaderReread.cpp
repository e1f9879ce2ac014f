#include "ReaderReread.h"

#include "BackgroundCall.h"
#include "ReaderInfo.h"

#include <utility>

namespace quarn::shell {

CReaderReread::CReaderReread(CReaderInfo* const& current) : m_current(current) {}

CReaderReread::~CReaderReread()
{
  CBackgroundCall::Leave(std::move(m_call));
}

bool CReaderReread::IsRunning() const
{
  return m_call && m_call->IsRunning();
}

void CReaderReread::Start(std::function<void()> then)
{
  if (IsRunning()) {
    // The read that runs may have asked before the change: once more after it.
    m_again = true;
    if (then)
      m_next.push_back(std::move(then));
    return;
  }
  if (then)
    m_waiting.push_back(std::move(then));
  Read();
}

void CReaderReread::Read()
{
  CReaderInfo* record = m_current;
  CComPtr<IProximityReader> api = record ? record->GetReader() : nullptr;
  const auto finish = [this] {
    std::vector<std::function<void()>> done = std::exchange(m_waiting, {});
    if (std::exchange(m_again, false)) {
      m_waiting = std::exchange(m_next, {});
      Read();
    }
    for (const auto& then : done)
      then();
  };
  if (!api) {
    finish();
    return;
  }
  if (!m_call)
    m_call = std::make_unique<CBackgroundCall>();
  const bool started = m_call->Start([this, record, api, finish]() -> CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(api);
    return [this, record, api, identity, finish] {
      // Only the record it was read for, while it still holds that reader.
      if (m_current == record && record->GetReader() == api)
        record->SetReader(api, identity);
      finish();
    };
  });
  if (!started) {
    record->Refresh();  // no worker could be made
    finish();
  }
}

}  // namespace quarn::shell
