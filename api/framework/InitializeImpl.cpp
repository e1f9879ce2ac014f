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
    // A helper made for an earlier binding follows the new one through its sources; the new
    // reader's address is learned again.
    std::lock_guard<std::mutex> lock(m_helperMutex);
    if (m_pNetworkPtr)
      m_pNetworkPtr->SetAddress(QR9_NO_ADDRESS);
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
  if (!m_pNetworkPtr) {
    // Each exchange takes its network and reader from the links, which answer null once their
    // object has gone: the helper then fails the command (E_NOTCONNECTED without a network,
    // E_UNEXPECTED without a reader) instead of calling it.
    m_pNetworkPtr = std::make_unique<CNetworkPtr>();
    m_pNetworkPtr->Attach([this] { return m_network.Get(); }, [this] { return m_reader.Get(); });
  }
  return m_pNetworkPtr.get();
}

HRESULT IInitializeSimpleImpl::_Initialize(IReaderNetwork*, IProximityReader* pintfReader, LONG)
{
  m_reader.Set(pintfReader);
  return S_OK;
}
