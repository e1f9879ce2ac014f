#include "InitializeImpl.h"

HRESULT IInitializeImpl::_Initialize(IReaderNetwork* pintfNetwork, IProximityReader* pintfReader, LONG lParam)
{
  _ICommunication* communication = nullptr;
  if (pintfNetwork &&
      SUCCEEDED(pintfNetwork->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&communication))) &&
      communication) {
    m_network.Set(communication);
    communication->Release();  // the link holds no reference
  } else {
    m_network.Set(nullptr);
  }
  m_reader.Set(pintfReader);
  {
    // A helper made for an earlier binding follows the new one (an owner that detaches its
    // children binds them to nothing: the helper then fails every command).
    std::lock_guard<std::mutex> lock(m_helperMutex);
    if (m_pNetworkPtr) {
      m_pNetworkPtr->Attach(m_network.Raw(), m_reader.Raw());
      m_fHelperCut = false;
    }
  }
  if (m_network.Raw() && m_reader.Raw())
    return OnInitialize(lParam);
  return S_OK;
}

IInitializeImpl::~IInitializeImpl() = default;

HRESULT IInitializeImpl::OnInitialize(LONG)
{
  return S_OK;
}

CNetworkPtr* IInitializeImpl::GetNetworkPtr()
{
  std::lock_guard<std::mutex> lock(m_helperMutex);
  const bool networkGone = m_network.Raw() && !m_network.Get();
  const bool readerGone = m_reader.Raw() && !m_reader.Get();
  if (!m_pNetworkPtr) {
    m_pNetworkPtr = std::make_unique<CNetworkPtr>();
    if (!networkGone)
      m_pNetworkPtr->Attach(m_network.Raw(), readerGone ? nullptr : m_reader.Raw());
  } else if (networkGone && !m_fHelperCut) {
    // The network has gone: the helper answers E_NOTCONNECTED instead of calling it.
    m_pNetworkPtr->Attach(nullptr, nullptr);
    m_fHelperCut = true;
  } else if (readerGone && !m_fHelperCut) {
    // The reader has gone (a client kept this object): the helper no longer asks it anything.
    m_pNetworkPtr->DetachReader();
  }
  return m_pNetworkPtr.get();
}

HRESULT IInitializeSimpleImpl::_Initialize(IReaderNetwork*, IProximityReader* pintfReader, LONG)
{
  m_reader.Set(pintfReader);
  return S_OK;
}
