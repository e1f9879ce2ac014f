// Binding of objects to their network and reader, and links that never dangle.
#include "FrameworkTestSupport.h"
#include "InitializeImpl.h"

#include "QuarnAPINotImpl.h"

using namespace quarn::test;

namespace {

// A network stand-in: a reader network that answers _ICommunication and carries a link anchor.
class CFakeNetwork : public CComObjectRootEx<CComMultiThreadModel>,
                     public IReaderNetworkNotImpl<>,
                     public _ICommunication,
                     public CLinkAnchorImpl<CFakeNetwork> {
public:
  BEGIN_COM_MAP(CFakeNetwork)
    COM_INTERFACE_ENTRY(IReaderNetwork)
    COM_INTERFACE_ENTRY(_ICommunication)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
  END_COM_MAP()
  HRESULT Transact(BYTE*, LONG, BYTE*, LONG*, SHORT, LONG, ULONG) override { return E_NOTIMPL; }
  HRESULT ResetStatus(BYTE) override { return S_OK; }
  HRESULT Lock() override
  {
    ++locks;
    return S_OK;
  }
  HRESULT Unlock() override { return S_OK; }
  int locks = 0;
};

// A reader stand-in: only its identity and anchor matter to the binding.
class CFakeReader : public CComObjectRootEx<CComMultiThreadModel>,
                    public IProximityReaderNotImpl<>,
                    public CLinkAnchorImpl<CFakeReader> {
public:
  BEGIN_COM_MAP(CFakeReader)
    COM_INTERFACE_ENTRY(IProximityReader)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
  END_COM_MAP()
};

// A reader network of another module: it has no _ICommunication to bind to.
class CForeignNetwork : public CComObjectRootEx<CComMultiThreadModel>, public IReaderNetworkNotImpl<> {
public:
  BEGIN_COM_MAP(CForeignNetwork)
    COM_INTERFACE_ENTRY(IReaderNetwork)
  END_COM_MAP()
};

// An object that binds to both, with a hook that records its argument.
class CBound : public CComObjectRootEx<CComMultiThreadModel>, public IInitializeImpl {
public:
  BEGIN_COM_MAP(CBound)
    COM_INTERFACE_ENTRY(_IInitialize)
  END_COM_MAP()
  HRESULT OnInitialize(LONG lParam) override
  {
    hooks.push_back(lParam);
    return hookResult;
  }
  std::vector<LONG> hooks;
  HRESULT hookResult = S_OK;
};

class CSimpleBound : public CComObjectRootEx<CComMultiThreadModel>, public IInitializeSimpleImpl {
public:
  BEGIN_COM_MAP(CSimpleBound)
    COM_INTERFACE_ENTRY(_IInitialize)
  END_COM_MAP()
};

TEST(InitializeTest, BindingRunsTheHookOnlyWithBothLinks)
{
  auto network = NewObject<CFakeNetwork>();
  auto reader = NewObject<CFakeReader>();
  CComObject<CBound>* bound = nullptr;
  auto hold = NewObject<CBound>(&bound);

  EXPECT_EQ(S_OK, bound->_Initialize(network, nullptr, 0));
  EXPECT_TRUE(bound->GetNetworkLink());
  EXPECT_FALSE(bound->GetReaderLink());
  EXPECT_TRUE(bound->hooks.empty());

  EXPECT_EQ(S_OK, bound->_Initialize(nullptr, reader, 0));
  EXPECT_FALSE(bound->GetNetworkLink());
  EXPECT_TRUE(bound->hooks.empty());

  bound->hookResult = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, bound->_Initialize(network, reader, 1));
  EXPECT_EQ(std::vector<LONG>{1}, bound->hooks);
  EXPECT_TRUE(bound->IsBound()) << "the links stay set when the hook fails";

  EXPECT_EQ(S_OK, bound->_Initialize(nullptr, nullptr, 0));  // detached
  EXPECT_FALSE(bound->IsBound());
  EXPECT_EQ(1u, bound->hooks.size());

  // A network without the link leaves the network link null and skips the hook.
  auto foreign = NewObject<CForeignNetwork>();
  EXPECT_EQ(S_OK, bound->_Initialize(foreign, reader, 0));
  EXPECT_FALSE(bound->GetNetworkLink());
  EXPECT_EQ(1u, bound->hooks.size());

  CComObject<CSimpleBound>* simple = nullptr;
  auto holdSimple = NewObject<CSimpleBound>(&simple);
  EXPECT_EQ(S_OK, simple->_Initialize(nullptr, reader, 5));
  EXPECT_TRUE(simple->GetReaderLink());
}

TEST(InitializeTest, LinksToOwnersThatHaveGoneAnswerNull)
{
  CComObject<CFakeNetwork>* networkObject = nullptr;
  auto network = NewObject<CFakeNetwork>(&networkObject);
  auto reader = NewObject<CFakeReader>();
  CComObject<CBound>* bound = nullptr;
  auto hold = NewObject<CBound>(&bound);
  CComObject<CSimpleBound>* simple = nullptr;
  auto holdSimple = NewObject<CSimpleBound>(&simple);
  ASSERT_EQ(S_OK, bound->_Initialize(network, reader, 0));
  simple->_Initialize(nullptr, reader, 0);

  // The helper reaches the network while it lives.
  CNetworkPtr* helper = bound->GetNetworkPtr();
  ASSERT_NE(nullptr, helper);
  EXPECT_EQ(helper, bound->GetNetworkPtr()) << "made once";
  EXPECT_EQ(S_OK, helper->Lock());
  EXPECT_EQ(1, networkObject->locks);

  // The holder of the bus keeps its network until it lets the bus go.
  network.Release();
  EXPECT_TRUE(bound->GetNetworkLink());
  EXPECT_EQ(S_OK, helper->Unlock());
  reader.Release();
  EXPECT_FALSE(bound->GetNetworkLink());
  EXPECT_FALSE(bound->GetReaderLink());
  EXPECT_FALSE(simple->GetReaderLink());
  EXPECT_FALSE(bound->IsBound());
  EXPECT_EQ(E_NOTCONNECTED, bound->GetNetworkPtr()->Lock()) << "an error instead of a call into freed memory";
}

TEST(InitializeTest, HelperIsCutWhenOnlyTheReaderHasGone)
{
  auto network = NewObject<CFakeNetwork>();
  auto reader = NewObject<CFakeReader>();
  CComObject<CBound>* bound = nullptr;
  auto hold = NewObject<CBound>(&bound);
  ASSERT_EQ(S_OK, bound->_Initialize(network, reader, 0));
  ASSERT_NE(nullptr, bound->GetNetworkPtr());

  // A sub-object kept by a client after its reader went must not ask the freed reader for
  // its address.
  reader.Release();
  EXPECT_TRUE(bound->GetNetworkLink());
  CQR9MessageGetRTCTime message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  EXPECT_EQ(E_UNEXPECTED, bound->GetNetworkPtr()->Transact(reply, message, FALSE, -1, QR9_DEFAULT_TIMEOUT_INDEX));
  ASSERT_EQ(S_OK, bound->GetNetworkPtr()->Lock()) << "the network still serves";
  // A lock holds its network until it is let go.
  EXPECT_EQ(S_OK, bound->GetNetworkPtr()->Unlock());
}

TEST(InitializeTest, ALinkTakenWhileTheOwnerLivesKeepsItAlive)
{
  auto network = NewObject<CFakeNetwork>();
  CComObject<CBound>* bound = nullptr;
  auto hold = NewObject<CBound>(&bound);
  bound->_Initialize(network, nullptr, 0);
  CComPtr<_ICommunication> link = bound->GetNetworkLink();
  network.Release();
  ASSERT_TRUE(link);
  EXPECT_EQ(S_OK, link->ResetStatus(1)) << "the reference taken by the link is a real one";
  link.Release();
  EXPECT_FALSE(bound->GetNetworkLink());
}

}  // namespace
