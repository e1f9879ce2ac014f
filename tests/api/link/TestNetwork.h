// A network object for tests and benchmarks: the exchange over the product's own RS-485 port,
// as the network object carries it, and IReaderNetwork, whose own methods it does not
// implement, so that objects bind to it as to a network.
#pragma once

#include "CommunicationImpl.h"
#include "Serial485.h"

#include "QuarnAPI.h"
#include "QuarnAPINotImpl.h"

#include "platform/com/ObjectRoot.h"

class CTestNetwork : public CComObjectRootEx<CComMultiThreadModel>,
                     public CCommunicationImpl<CTestNetwork>,
                     public CSerial485,
                     public IReaderNetworkNotImpl<> {
public:
  BEGIN_COM_MAP(CTestNetwork)
    COM_INTERFACE_ENTRY(_ICommunication)
    COM_INTERFACE_ENTRY(IReaderNetwork)
  END_COM_MAP()

  // The network as objects are bound to it.
  IReaderNetwork* AsNetwork() { return this; }
};
