/*
 * Keeps event sinks in reusable slots and fires events at a list of them. SinkList does no
 * locking, so its callers must hold the owner's lock. Firing uses the references from Snapshot, so
 * a sink may disconnect during an event without disturbing the loop.
 */
#include "ConnectionPoint.h"

namespace quarn::com {

SinkList::~SinkList()
{
  Clear();
}

DWORD SinkList::Add(IUnknown* sink)
{
  std::size_t slot = 0;
  // With slots A, null, C the new sink goes to slot 1 and gets cookie 2.
  while (slot < m_slots.size() && m_slots[slot])
    ++slot;
  if (slot >= 0xFFFFFFFEu)
    return 0;
  try {
    if (slot == m_slots.size())
      m_slots.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Counted only once its slot exists, so a failed push_back leaves nothing to undo.
  sink->AddRef();
  m_slots[slot] = sink;
  return static_cast<DWORD>(slot + 1);
}

bool SinkList::Remove(DWORD cookie)
{
  if (cookie == 0 || cookie > m_slots.size() || !m_slots[cookie - 1])
    return false;
  IUnknown* sink = m_slots[cookie - 1];
  m_slots[cookie - 1] = nullptr;
  // Trailing free slots are dropped; earlier ones stay for reuse.
  while (!m_slots.empty() && !m_slots.back())
    m_slots.pop_back();
  // Released last, because Release can run foreign code that must find the list already updated.
  sink->Release();
  return true;
}

std::vector<CComPtr<IUnknown>> SinkList::Snapshot() const
{
  std::vector<CComPtr<IUnknown>> sinks;
  sinks.reserve(m_slots.size());
  for (IUnknown* sink : m_slots)
    if (sink)
      sinks.emplace_back(sink);
  return sinks;
}

std::vector<CONNECTDATA> SinkList::Connections() const
{
  std::vector<CONNECTDATA> list;
  // Free slots are skipped but still counted, so the cookies match those Add returned.
  for (std::size_t i = 0; i < m_slots.size(); ++i)
    if (m_slots[i])
      list.push_back(CONNECTDATA{m_slots[i], static_cast<DWORD>(i + 1)});
  return list;
}

std::size_t SinkList::Count() const
{
  std::size_t n = 0;
  for (IUnknown* sink : m_slots)
    n += sink != nullptr;
  return n;
}

void SinkList::Clear()
{
  std::vector<IUnknown*> slots;
  // The list is emptied before any Release, so calls back into it see no half-released sinks.
  slots.swap(m_slots);
  for (IUnknown* sink : slots)
    if (sink)
      sink->Release();
}

HRESULT FireDispatchEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, DISPPARAMS* params)
{
  HRESULT result = S_OK;
  for (const auto& sink : sinks) {
    // The stored pointer is the sink's event interface, a dispinterface.
    auto* events = static_cast<IDispatch*>(static_cast<IUnknown*>(sink.p));
    VARIANT ignored;
    VariantInit(&ignored);
    HRESULT hr = events->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &ignored, nullptr,
                                nullptr);
    // A sink may return a value nobody wants; this frees it.
    VariantClear(&ignored);
    if (FAILED(hr) && SUCCEEDED(result))
      result = hr;
  }
  return result;
}

}  // namespace quarn::com
