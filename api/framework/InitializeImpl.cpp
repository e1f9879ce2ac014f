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
  bool networkGone = m_network.Raw() && !m_network.Get();
  if (!m_pNetworkPtr) {
    m_pNetworkPtr = std::make_unique<CNetworkPtr>();
    if (!networkGone)
      m_pNetworkPtr->Attach(m_network.Raw(), m_reader.Raw());
  } else if (networkGone && !m_fHelperCut) {
    // The network has gone: the helper answers E_NOTCONNECTED instead of calling it.
    m_pNetworkPtr->Attach(nullptr, nullptr);
    m_fHelperCut = true;
  }
  return m_pNetworkPtr.get();
}

HRESULT IInitializeSimpleImpl::_Initialize(IReaderNetwork*, IProximityReader* pintfReader, LONG)
{
  m_reader.Set(pintfReader);
  return S_OK;
}
