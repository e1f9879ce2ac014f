// Fuzz entry: a request as a client of the local server sends it. What decodes must travel
// again unchanged (each argument written and read back gives the same bytes), an array's
// bounds must be LONGs, and what does not decode holds nothing.
#include "FuzzTargets.h"

#include "platform/com/localserver/WireRequest.h"
#include "platform/com/localserver/WireVariant.h"

#include <cstdint>
#include <vector>

namespace {

using quarn::com::detail::WireReader;
using quarn::com::detail::WireWriter;

// The objects a connection holds: ids 1 to 3.
class CHeldObject final : public IDispatch {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The counts are constants because the objects are static and outlive every request;
  // QueryInterface can therefore hand out a pointer without counting it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

CHeldObject g_held[3];

// Ids start at 1, so id 2 gives g_held[1]; 0 and anything above 3 are refused before the index is
// computed.
HRESULT ToObject(uint64_t id, IDispatch** object)
{
  if (id == 0 || id > 3)
    return E_INVALIDARG;
  *object = &g_held[id - 1];
  return S_OK;
}

// The inverse of ToObject, by pointer identity: g_held[1] gives 2 again, and a pointer outside the
// array, null included, is a type mismatch.
HRESULT ToId(IUnknown* object, uint64_t* id)
{
  for (uint64_t i = 0; i < 3; ++i)
    if (object == &g_held[i]) {
      *id = i + 1;
      return S_OK;
    }
  return DISP_E_TYPEMISMATCH;
}

void CheckBounds(const VARIANT& v)
{
  if (!(v.vt & VT_ARRAY))
    return;
  LONG lower = 0, upper = 0;
  FuzzCheck(SafeArrayGetLBound(v.parray, 1, &lower) == S_OK && SafeArrayGetUBound(v.parray, 1, &upper) == S_OK);
  // Summed in 64 bits so that a wrapped bound shows: lower 2147483647 with 2 elements needs
  // 2147483648, which no LONG equals. An empty array from 0 has upper -1.
  FuzzCheck(static_cast<long long>(upper) == static_cast<long long>(lower) + v.parray->rgsabound[0].cElements - 1);
  // Elements that are VARIANTs may hold arrays themselves, so the check descends into each.
  if (v.vt == (VT_ARRAY | VT_VARIANT))
    for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i)
      CheckBounds(static_cast<const VARIANT*>(v.parray->pvData)[i]);
}

}  // namespace

int FuzzLocalServerRequest(const std::uint8_t* data, std::size_t size)
{
  quarn::com::detail::WireRequest request;
  if (!quarn::com::detail::DecodeRequest(data, size, &request, &ToObject)) {
    FuzzCheck(request.args.empty() && request.names.empty() && request.named.empty());
    return 0;
  }
  FuzzCheck(request.kind >= 1 && request.kind <= 4);
  FuzzCheck(request.named.size() <= request.args.size());
  for (const VARIANT& arg : request.args) {
    CheckBounds(arg);
    WireWriter written;
    // The first writing, not the fuzz input, is the reference for the comparison below.
    FuzzCheck(quarn::com::detail::WriteVariant(written, arg, &ToId) == S_OK);
    WireReader reader(written.Data().data(), written.Data().size());
    VARIANT again;
    // AtEnd makes leftover bytes a finding, even when the value itself was read.
    FuzzCheck(quarn::com::detail::ReadVariant(reader, &again, &ToObject) == S_OK && reader.AtEnd());
    WireWriter rewritten;
    FuzzCheck(quarn::com::detail::WriteVariant(rewritten, again, &ToId) == S_OK);
    FuzzCheck(rewritten.Data() == written.Data());
    // The copy read back belongs to this pass and is released before the next argument.
    VariantClear(&again);
  }
  return 0;
}
