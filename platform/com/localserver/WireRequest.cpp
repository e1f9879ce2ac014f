/*
 * Decodes a client's message into a WireRequest: the kind byte picks the fields, and each read
 * hangs on ok, so the first bad field stops the rest. The decoded VARIANTs belong to the request
 * and are cleared on failure or by its destructor. GUIDs travel field by field, which keeps their
 * wire form independent of the host's memory layout.
 */
#include "WireRequest.h"

namespace quarn::com::detail {

void WriteGuid(WireWriter& w, const GUID& g)
{
  w.U32(g.Data1);
  w.U16(g.Data2);
  w.U16(g.Data3);
  for (uint8_t b : g.Data4)
    w.U8(b);
}

bool ReadGuid(WireReader& r, GUID* g)
{
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  if (!r.U32(&d1) || !r.U16(&d2) || !r.U16(&d3))
    return false;
  g->Data1 = d1;
  g->Data2 = d2;
  g->Data3 = d3;
  for (auto& b : g->Data4)
    if (!r.U8(&b))
      return false;
  return true;
}

WireRequest::~WireRequest()
{
  for (VARIANT& a : args)
    VariantClear(&a);
}

bool DecodeRequest(const uint8_t* data, size_t size, WireRequest* request, const IdToObject& toObject)
{
  WireReader r(data, size);
  WireRequest& q = *request;
  bool ok = r.U8(&q.kind);
  // A body without a kind byte is switched on as 0, which is no kind, and ends in the default
  // case.
  switch (ok ? q.kind : 0) {
  case WireRequest::kCreate:
    ok = ReadGuid(r, &q.clsid);
    break;
  case WireRequest::kNames: {
    uint32_t count = 0;
    ok = r.U64(&q.id) && r.U32(&count) && count != 0 && count <= kWireMaxNames;
    for (uint32_t i = 0; ok && i < count; ++i) {
      BSTR name = nullptr;
      ok = r.Bstr(&name) && name;
      if (ok)
        q.names.emplace_back(quarn::com::BstrView(name));
      // Freed whether or not the name was accepted, since names holds its own copy.
      SysFreeString(name);
    }
    break;
  }
  case WireRequest::kInvoke: {
    uint32_t argCount = 0, namedCount = 0;
    uint8_t wantResult = 0;
    // Every argument takes at least its two type bytes.
    ok = r.U64(&q.id) && r.U32(&q.dispid) && r.U16(&q.flags) && r.U32(&argCount) && argCount <= r.Remaining() / 2;
    // The count has been checked by now, so a huge one allocates nothing: 10 bytes left allow at
    // most 5 arguments.
    if (ok)
      q.args.resize(argCount);
    // Every element must be a valid empty VARIANT before the first read, because a failure at the
    // second of five still clears all five.
    for (VARIANT& a : q.args)
      VariantInit(&a);
    for (uint32_t i = 0; ok && i < argCount; ++i)
      ok = ReadVariant(r, &q.args[i], toObject) == S_OK;
    // Named arguments are among those in args, so there cannot be more of them.
    ok = ok && r.U32(&namedCount) && namedCount <= argCount;
    for (uint32_t i = 0; ok && i < namedCount; ++i) {
      uint32_t d = 0;
      ok = r.U32(&d);
      q.named.push_back(static_cast<DISPID>(d));
    }
    ok = ok && r.U8(&wantResult);
    q.wantResult = wantResult != 0;
    break;
  }
  case WireRequest::kRelease:
    ok = r.U64(&q.id);
    break;
  default:
    ok = false;
  }
  if (ok && r.AtEnd())
    return true;
  for (VARIANT& a : q.args)
    VariantClear(&a);
  q.args.clear();
  q.names.clear();
  q.named.clear();
  return false;
}

}  // namespace quarn::com::detail
