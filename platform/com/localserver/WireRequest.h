// The local server's messages: a client's requests, and the kind byte of the server's reply.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Interfaces.h"
#include "WireReader.h"
#include "WireVariant.h"
#include "WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::com::detail {

// The kind byte of every reply (the fields that follow are the request kind's).
inline constexpr uint8_t kWireReply = 0x80;
// The most names one kNames request asks for.
inline constexpr uint32_t kWireMaxNames = 64;

// A client's request as it arrives at the server (the kind byte and its fields).
struct WireRequest {
  enum Kind : uint8_t {
    kCreate = 1,   // clsid -> hr, object id
    kNames = 2,    // object id, names -> hr, dispids
    kInvoke = 3,   // object id, dispid, flags, arguments, named dispids, result wanted -> hr, result,
                   // argErr, exception
    kRelease = 4,  // object id (no answer)
  };
  WireRequest() = default;
  ~WireRequest();
  WireRequest(const WireRequest&) = delete;
  WireRequest& operator=(const WireRequest&) = delete;

  uint8_t kind = 0;
  CLSID clsid{};                      // kCreate
  uint64_t id = 0;                    // the object of kNames, kInvoke, kRelease
  std::vector<std::u16string> names;  // kNames
  uint32_t dispid = 0;                // kInvoke
  uint16_t flags = 0;
  std::vector<VARIANT> args;  // owned: cleared with the request
  std::vector<DISPID> named;
  bool wantResult = false;
};
// Decodes a request body; false when it is malformed (an unknown kind, a field that the
// body does not hold, bytes left over, an object id toObject refuses). request holds
// nothing then.
bool DecodeRequest(const uint8_t* data, size_t size, WireRequest* request, const IdToObject& toObject);

// A GUID's fields (a kCreate request's class).
void WriteGuid(WireWriter& w, const GUID& g);
bool ReadGuid(WireReader& r, GUID* g);

}  // namespace quarn::com::detail
