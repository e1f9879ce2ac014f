// The program's record of a reader network (one serial line), stored in HKLM
// Software\Tarvelo\Quarn\Networks\<port>: "Name", "Framing" (REG_SZ), "Scan",
// "StartAddress", "EndAddress", "BPS" (REG_DWORD).
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <string>

class CNetworkInfo {
public:
  // Takes a reference to the network (may be null); with one, loads the record of its port.
  explicit CNetworkInfo(IReaderNetwork* network = nullptr);

  // The port of the network, then Load (the reference is not taken).
  void SetNetwork(IReaderNetwork* network);
  // Opens or creates the port's record and reads it; missing or mistyped values take their
  // defaults. True when a stored name was read.
  bool Load(SHORT port);
  bool Save();

  SHORT portNumber = 0;
  bool scan = false;  // Load sets it (a network without a stored record is scanned)
  SHORT scanStart = 0;
  SHORT scanEnd = 32;
  LONG baudRate = 9600;
  std::u16string framing = u"8N2";
  std::u16string name;
  CComPtr<IReaderNetwork> network;
};
