// Strings, byte arrays, variants, conversions, comparisons and dates.
#include "platform/com/Com.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the COM value functions and their wrappers: who owns a string, array or object after a
// copy, what conversions and comparisons return, and how dates map to numbers. Tables hold the
// broad cases, and a loop runs their rows under SCOPED_TRACE so that a failure names its row. The
// small builders make variants of an exact type, SameValue compares results, and ValueObject is an
// object whose reference count the tests read. Text goes by the stored length, so embedded nulls
// count, and it shows a null BSTR as "<null>", apart from an empty one.
std::u16string Text(BSTR s)
{
  return s ? std::u16string(s, SysStringLen(s)) : std::u16string(u"<null>");
}

// A minimal object whose DISPID_VALUE property returns a fixed value (or is missing).
class ValueObject : public IDispatch {
public:
  // With hasValue false, Invoke answers DISP_E_MEMBERNOTFOUND, as an object without a default
  // property does.
  explicit ValueObject(CComVariant value, bool hasValue = true) : m_value(std::move(value)), m_hasValue(hasValue) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  // Release only counts and never deletes, because the tests keep these objects on the stack. The
  // count starts at 1 for that owner, so 1 at the end means that each added reference was given
  // back.
  ULONG Release() override { return --m_refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    ++m_invokes;
    // Only a property read of DISPID_VALUE without arguments succeeds, so a conversion has to ask
    // in just this form.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0 || !m_hasValue)
      return DISP_E_MEMBERNOTFOUND;
    // VariantCopy clears its destination first, so the caller must pass an initialised result. The
    // caller then owns its copy.
    return VariantCopy(result, &m_value);
  }
  ULONG m_refs = 1;
  int m_invokes = 0;

private:
  CComVariant m_value;
  bool m_hasValue;
};

CComVariant Str(const char16_t* s)
{
  return CComVariant(s);
}
CComVariant Bool(bool b)
{
  return CComVariant(b);
}
CComVariant Date(double d)
{
  // The explicit type is needed, since a double alone makes a VT_R8.
  return CComVariant(d, VT_DATE);
}
CComVariant Null()
{
  CComVariant v;
  // VT_NULL carries no data, so setting the type of an empty variant is enough.
  v.vt = VT_NULL;
  return v;
}
CComVariant I2(SHORT s)
{
  // The SHORT argument selects VT_I2, where a plain int literal would give VT_I4.
  return CComVariant(s);
}
CComVariant UI1(BYTE b)
{
  return CComVariant(b);
}

// Types must match before values count: an I2 of 2 and an I4 of 2 are different here, which lets
// the conversion table check the result's type too.
bool SameValue(const VARIANT& a, const VARIANT& b)
{
  if (a.vt != b.vt)
    return false;
  switch (a.vt) {
  case VT_BSTR:
    return Text(a.bstrVal) == Text(b.bstrVal);
  case VT_R8:
  case VT_DATE:
    // The tolerance absorbs rounding in date fractions. One second is about 0.0000116 of a day, so
    // times a second apart still differ. The exact test comes first because equal infinities have
    // a NaN difference.
    return a.dblVal == b.dblVal || std::fabs(a.dblVal - b.dblVal) < 1e-9;
  case VT_R4:
    return a.fltVal == b.fltVal;
  case VT_I2:
    return a.iVal == b.iVal;
  case VT_UI1:
    return a.bVal == b.bVal;
  case VT_BOOL:
    return a.boolVal == b.boolVal;
  case VT_EMPTY:
  case VT_NULL:
    return true;
  default:
    return a.llVal == b.llVal;
  }
}

}  // namespace

TEST(Bstr, NullIsDistinctFromEmptyAndLengthsCountEmbeddedNulls)
{
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  // A null source gives a null string and not an empty one, unlike the allocation from u"" above.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);

  const char16_t raw[] = {u'a', 0, u'b'};
  BSTR embedded = SysAllocStringLen(raw, 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  EXPECT_EQ(embedded[3], 0);  // terminated after the length

  // A byte length may be odd: 3 bytes hold 3 / 2 = 1 whole character, while the byte count stays
  // 3.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);

  // Reallocating from a part of the string itself.
  ASSERT_TRUE(SysReAllocString(&embedded, embedded + 2));
  // embedded held a, null, b, so embedded + 2 pointed at b within the old string. The text must be
  // copied before the old block is released.
  EXPECT_EQ(Text(embedded), u"b");
  ASSERT_TRUE(SysReAllocStringLen(&embedded, nullptr, 2));
  // A null source with a length asks for that many characters, and the test expects both to be
  // zero and not the old content.
  EXPECT_EQ(Text(embedded), std::u16string(2, u'\0'));

  SysFreeString(empty);
  SysFreeString(embedded);
  SysFreeString(odd);
  SysFreeString(nullptr);
}

TEST(Bstr, ComBstrAppendsAndComparesNullAsEmpty)
{
  CComBSTR a;
  // A default CComBSTR compares equal to empty text, although the Sys functions keep null and
  // empty apart.
  EXPECT_TRUE(a == u"");
  a += u"ab";
  a.Append(u'c');
  a.Append(CComBSTR(u"d"));
  EXPECT_EQ(a.str(), u"abcd");
  CComBSTR b(a);
  // Copying allocates a second string, so each object can free its own.
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_TRUE(a == b);
  BSTR out = nullptr;
  // CopyTo hands out a new string that the caller must free.
  ASSERT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(Text(out), u"abcd");
  SysFreeString(out);
  CComBSTR moved(std::move(a));
  // A move takes the pointer and leaves null behind, so the source's destructor has nothing to
  // free.
  EXPECT_EQ(a.m_str, nullptr);
  EXPECT_EQ(moved.Length(), 4u);
}

TEST(Variant, ComVariantComparesValuesAndCopiesStrings)
{
  EXPECT_TRUE(CComVariant(u"abc") == CComVariant(u"abc"));
  EXPECT_FALSE(CComVariant(u"abc") == CComVariant(u"abd"));
  EXPECT_FALSE(CComVariant(1) == CComVariant(static_cast<SHORT>(1)));  // same value, other type
  EXPECT_TRUE(CComVariant(2.5) == CComVariant(2.5));
  BSTR out = nullptr;
  EXPECT_EQ(CComVariant(u"x").CopyTo(&out), S_OK);
  EXPECT_EQ(Text(out), u"x");
  SysFreeString(out);
  // CopyTo hands out strings only; it does not convert an I4 to text.
  EXPECT_EQ(CComVariant(1).CopyTo(&out), DISP_E_TYPEMISMATCH);
  CComVariant moved(u"move");
  CComVariant target;
  target = std::move(moved);
  // The source must end up empty, or both destructors would free the same string.
  EXPECT_EQ(moved.vt, VT_EMPTY);
  EXPECT_EQ(Text(target.bstrVal), u"move");
}

TEST(SafeArray, ByteVectorBoundsLockingAndDeepCopy)
{
  // The arguments are lower bound and element count, so the upper bound is 1 + 4 - 1 = 4.
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 1, 4);
  ASSERT_NE(a, nullptr);
  // BSTR is refused as an element type here, and the refusal is a null array.
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 4), nullptr);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  // Dimensions count from 1 and a vector has one, so asking for dimension 2 is a bad index.
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), DISP_E_BADINDEX);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, "\x01\x02\x03\x04", 4);
  // An array in access cannot be destroyed, which keeps data valid until SafeArrayUnaccessData.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  // Each unaccess must pair with an access; one too many is reported instead of taking the lock
  // count below zero.
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

  VARIANT v, copy;
  VariantInit(&v);
  VariantInit(&copy);
  v.vt = VT_ARRAY | VT_UI1;
  // From here v owns the array: clearing v destroys it, so there is no separate SafeArrayDestroy
  // for a.
  v.parray = a;
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  ASSERT_NE(copy.parray, a);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, a->pvData, 4), 0);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);

  // Empty vector.
  SAFEARRAY* none = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(none, nullptr);
  ASSERT_EQ(SafeArrayGetUBound(none, 1, &hi), S_OK);
  // With lower bound 0 and no elements the upper bound is 0 + 0 - 1 = -1, so a loop from lower to
  // upper bound runs zero times.
  EXPECT_EQ(hi, -1);
  SafeArrayDestroy(none);
}

// Arrays of VARIANT values own their elements: strings and objects are copied with the
// array and released with it; Get and Put check the bounds.
TEST(SafeArray, VariantVectorOwnsItsElements)
{
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(a, nullptr);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(SafeArrayGetElemsize(a), sizeof(VARIANT));
  CComVariant text(u"forty-two"), number(42);
  LONG index = 0;
  // The element receives a copy of text, which still frees its own string at the end of the test.
  ASSERT_EQ(SafeArrayPutElement(a, &index, &text), S_OK);
  index = 2;
  ASSERT_EQ(SafeArrayPutElement(a, &index, &number), S_OK);
  // Three elements from 0 end at 2, so 3 is the first index past the end and -1 the first before
  // the start.
  index = 3;
  EXPECT_EQ(SafeArrayPutElement(a, &index, &number), DISP_E_BADINDEX);
  index = -1;
  // out is not initialised, so SafeArrayGetElement has to overwrite it without clearing it first.
  // For the same reason each value read must be cleared before out is used again.
  VARIANT out;
  EXPECT_EQ(SafeArrayGetElement(a, &index, &out), DISP_E_BADINDEX);

  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  // holder takes over the array, and clearing it below destroys the array together with its
  // elements.
  holder.parray = a;
  CComVariant copy;
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  ASSERT_NE(copy.parray, a);
  ASSERT_EQ(VariantClear(&holder), S_OK);  // frees the first array's string; the copy keeps its own

  const struct {
    LONG index;
    VARTYPE vt;
  } expected[] = {{0, VT_BSTR}, {1, VT_EMPTY}, {2, VT_I4}};
  for (const auto& e : expected) {
    // The function takes a pointer to a non-const LONG, so the constant table entry is copied
    // first.
    LONG i = e.index;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &out), S_OK);
    EXPECT_EQ(out.vt, e.vt);
    VariantClear(&out);
  }
  index = 0;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"forty-two");
  VariantClear(&out);
}

TEST(Variant, CopyIsDeepAndCopyIndResolvesReferences)
{
  ValueObject object{CComVariant(1)};
  {
    // The inner block ends before the reference count is checked, so that the variants'
    // destructors have released the object by then.
    CComVariant s(u"text");
    CComVariant copy(s);
    EXPECT_NE(copy.bstrVal, s.bstrVal);
    EXPECT_EQ(Text(copy.bstrVal), u"text");

    CComVariant o(static_cast<IDispatch*>(&object));
    CComVariant o2 = o;
    // One reference belongs to the test, one to o and one to o2.
    EXPECT_EQ(object.m_refs, 3u);

    // By reference: VariantCopy keeps the reference, VariantCopyInd copies the value.
    BSTR target = SysAllocString(u"referenced");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    // The variant points at the variable target and owns nothing; target must outlive each use of
    // ref and shallow.
    ref.pbstrVal = &target;
    CComVariant shallow, deep;
    ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
    EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    EXPECT_EQ(deep.vt, VT_BSTR);
    EXPECT_NE(deep.bstrVal, target);
    EXPECT_EQ(Text(deep.bstrVal), u"referenced");
    shallow.Clear();  // must not free the referenced string
    EXPECT_EQ(Text(target), u"referenced");
    SysFreeString(target);

    VARIANT bad;
    VariantInit(&bad);
    // Clearing a type the runtime does not know must fail instead of guessing what to free.
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  }
  EXPECT_EQ(object.m_refs, 1u);
}

// One conversion: from is changed to type to under flags. expected counts only where hr is a
// success, so failing rows leave it empty.
struct ChangeCase {
  const char* name;
  CComVariant from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  CComVariant expected;
};

// Covers the result, the error code and the untouched destination of VariantChangeType. Halves go
// to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The range is tested after rounding:
// 2147483647.4 rounds to the largest LONG and fits, while 2147483648 overflows. Text that is not a
// number is a type mismatch, and a number that is too large is an overflow.
TEST(Variant, ChangeTypeTable)
{
  // Dates count days from 30 December 1899, with the time as a fraction. Before that day the
  // fraction still runs forward: -1.25 is day -1, 29 December, plus a quarter day, 6 AM. 3909
  // seconds are 1:05:09, and 81930 are 22:45:30, shown as 10:45:30 PM. A whole day prints without
  // a time, and day 0 with a time prints the time alone. Month 13 and 30 February are mismatches,
  // while a number beyond the last date, such as 3e6, overflows.
  const std::vector<ChangeCase> cases = {
      // Integers: ranges and rounding half to even.
      {"I4 70000 -> I2", CComVariant(70000), VT_I2, 0, DISP_E_OVERFLOW, {}},
      {"I4 -1 -> UI1", CComVariant(-1), VT_UI1, 0, DISP_E_OVERFLOW, {}},
      {"UI1 255 -> I2", UI1(255), VT_I2, 0, S_OK, I2(255)},
      {"R8 2.5 -> I4", CComVariant(2.5), VT_I4, 0, S_OK, CComVariant(2)},
      {"R8 3.5 -> I4", CComVariant(3.5), VT_I4, 0, S_OK, CComVariant(4)},
      {"R8 -2.5 -> I4", CComVariant(-2.5), VT_I4, 0, S_OK, CComVariant(-2)},
      {"R8 2147483647.4 -> I4", CComVariant(2147483647.4), VT_I4, 0, S_OK, CComVariant(2147483647)},
      {"R8 2147483648 -> I4", CComVariant(2147483648.0), VT_I4, 0, DISP_E_OVERFLOW, {}},
      {"R8 NaN -> I4", CComVariant(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, {}},
      // Text to numbers.
      {"'123' -> I4", Str(u"123"), VT_I4, 0, S_OK, CComVariant(123)},
      {"' 42 ' -> I4", Str(u" 42 "), VT_I4, 0, S_OK, CComVariant(42)},
      {"'1e3' -> I4", Str(u"1e3"), VT_I4, 0, S_OK, CComVariant(1000)},
      {"'&HFF' -> I4", Str(u"&HFF"), VT_I4, 0, S_OK, CComVariant(255)},
      {"'-32768' -> I2", Str(u"-32768"), VT_I2, 0, S_OK, I2(-32768)},
      {"'32768' -> I2", Str(u"32768"), VT_I2, 0, DISP_E_OVERFLOW, {}},
      {"'12a' -> I4", Str(u"12a"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"'' -> I4", Str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"'inf' -> R8", Str(u"inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
      {"'0.1' -> R8", Str(u"0.1"), VT_R8, 0, S_OK, CComVariant(0.1)},
      // Booleans.
      {"BOOL true -> I4", Bool(true), VT_I4, 0, S_OK, CComVariant(-1)},
      {"I4 5 -> BOOL", CComVariant(5), VT_BOOL, 0, S_OK, Bool(true)},
      {"'true' -> BOOL", Str(u"true"), VT_BOOL, 0, S_OK, Bool(true)},
      {"'#FALSE#' -> BOOL", Str(u"#FALSE#"), VT_BOOL, 0, S_OK, Bool(false)},
      {"'0' -> BOOL", Str(u"0"), VT_BOOL, 0, S_OK, Bool(false)},
      {"'yes' -> BOOL", Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
      {"BOOL -> BSTR", Bool(true), VT_BSTR, 0, S_OK, Str(u"-1")},
      {"BOOL -> BSTR alpha", Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"False")},
      // Numbers to text.
      {"I4 -17 -> BSTR", CComVariant(-17), VT_BSTR, 0, S_OK, Str(u"-17")},
      {"R8 0.1 -> BSTR", CComVariant(0.1), VT_BSTR, 0, S_OK, Str(u"0.1")},
      {"R8 2.5 -> BSTR", CComVariant(2.5), VT_BSTR, 0, S_OK, Str(u"2.5")},
      {"R8 1e20 -> BSTR", CComVariant(1e20), VT_BSTR, 0, S_OK, Str(u"1E+20")},
      // Dates.
      {"DATE noon -> BSTR", Date(36526.5), VT_BSTR, 0, S_OK, Str(u"1/1/2000 12:00:00 PM")},
      {"DATE day -> BSTR", Date(36526), VT_BSTR, 0, S_OK, Str(u"1/1/2000")},
      {"DATE time -> BSTR", Date(0.25), VT_BSTR, 0, S_OK, Str(u"6:00:00 AM")},
      {"DATE before 1899 -> BSTR", Date(-1.25), VT_BSTR, 0, S_OK, Str(u"12/29/1899 6:00:00 AM")},
      {"DATE minutes and seconds padded -> BSTR", Date(36526 + 3909.0 / 86400), VT_BSTR, 0, S_OK,
       Str(u"1/1/2000 1:05:09 AM")},
      {"DATE two-digit hour, minutes, seconds -> BSTR", Date(36891 + 81930.0 / 86400), VT_BSTR, 0, S_OK,
       Str(u"12/31/2000 10:45:30 PM")},
      {"ISO text -> DATE", Str(u"2000-01-01 12:00"), VT_DATE, 0, S_OK, Date(36526.5)},
      {"US text -> DATE", Str(u"1/1/2000 6:00:00 PM"), VT_DATE, 0, S_OK, Date(36526.75)},
      {"two-digit year -> DATE", Str(u"1/1/00"), VT_DATE, 0, S_OK, Date(36526)},
      {"time text -> DATE", Str(u"12:00 AM"), VT_DATE, 0, S_OK, Date(0)},
      {"month 13 -> DATE", Str(u"13/1/2000"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
      {"30 Feb -> DATE", Str(u"2/30/2000"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
      {"number text -> DATE", Str(u"36526.5"), VT_DATE, 0, S_OK, Date(36526.5)},
      {"huge number text -> DATE", Str(u"1e9"), VT_DATE, 0, DISP_E_OVERFLOW, {}},
      {"R8 3e6 -> DATE", CComVariant(3e6), VT_DATE, 0, DISP_E_OVERFLOW, {}},
      {"DATE -> R8", Date(1.5), VT_R8, 0, S_OK, CComVariant(1.5)},
      // Empty and null.
      {"EMPTY -> I4", CComVariant(), VT_I4, 0, S_OK, CComVariant(0)},
      {"EMPTY -> BSTR", CComVariant(), VT_BSTR, 0, S_OK, Str(u"")},
      {"NULL -> I4", Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> NULL", CComVariant(1), VT_NULL, 0, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> byref", CComVariant(1), VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, {}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination starts with a string so that a failed conversion can be seen to leave it as
    // it was.
    CComVariant out(u"unchanged");
    HRESULT hr = VariantChangeType(&out, &c.from, 0 | c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    // The branch follows the expected code, so a wrong hr cannot choose its own check.
    if (SUCCEEDED(c.hr))
      EXPECT_TRUE(SameValue(out, c.expected)) << "vt " << out.vt;
    else
      EXPECT_TRUE(SameValue(out, Str(u"unchanged")));
  }
}

TEST(Variant, ChangeTypeInPlaceAndThroughReferences)
{
  CComVariant v(u"77");
  // Source and destination are the same variant, so the number must be read from the string before
  // the string is freed.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 77);

  LONG target = 300;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  CComVariant out;
  // 300 is above 255, the largest BYTE. The reference is read at each call, so once target is 200
  // the same ref converts.
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_UI1), DISP_E_OVERFLOW);
  target = 200;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_UI1), S_OK);
  EXPECT_EQ(out.bVal, 200);
}

TEST(Variant, ObjectsConvertThroughTheirValueProperty)
{
  ValueObject seven{CComVariant(u"7")};
  ValueObject valueless{CComVariant(), false};
  // Holds a reference to seven. Being declared later, it is destroyed first and releases seven
  // while seven still exists.
  ValueObject nested{CComVariant(static_cast<IDispatch*>(&seven))};
  CComVariant out;

  CComVariant o(static_cast<IDispatch*>(&seven));
  // This takes two steps: the value property gives the text "7", and the text is then converted to
  // a LONG.
  ASSERT_EQ(VariantChangeType(&out, &o, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 7);
  // The flag forbids reading the value property, which leaves an object with no conversion to a
  // number.
  EXPECT_EQ(VariantChangeType(&out, &o, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

  CComVariant none(static_cast<IDispatch*>(&valueless));
  // The object's DISP_E_MEMBERNOTFOUND reaches the caller as a type mismatch.
  EXPECT_EQ(VariantChangeType(&out, &none, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // A value that is itself an object is not followed further.
  CComVariant twice(static_cast<IDispatch*>(&nested));
  EXPECT_EQ(VariantChangeType(&out, &twice, 0, VT_I4), DISP_E_TYPEMISMATCH);

  // Between object types: IUnknown -> IDispatch by QueryInterface.
  CComVariant unk(static_cast<IUnknown*>(&seven));
  ASSERT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.pdispVal, static_cast<IDispatch*>(&seven));
  // These three variants hold references to seven, which must go before the count below means
  // anything.
  out.Clear();
  o.Clear();
  unk.Clear();
  EXPECT_EQ(seven.m_refs, 2u);  // the one held by `nested`
}

// VarCmp returns the order itself as an HRESULT, so expected can hold either an order or an error.
struct CmpCase {
  const char* name;
  CComVariant left, right;
  ULONG flags;
  HRESULT expected;
};

// Numbers compare by value across types, so BOOL true, which is -1, is below 0, and an empty
// variant equals both 0 and empty text. Text compares as text: '10' is below '9' by its first
// character. Case decides only between strings that are otherwise equal, with lower case first.
// NULL on either side gives VARCMP_NULL, and text against a number is an error.
TEST(Variant, VarCmpTable)
{
  const std::vector<CmpCase> cases = {
      {"I2 2 = I4 2", I2(2), CComVariant(2), 0, VARCMP_EQ},
      {"R8 1.5 < I4 2", CComVariant(1.5), CComVariant(2), 0, VARCMP_LT},
      {"BOOL true < I4 0", Bool(true), CComVariant(0), 0, VARCMP_LT},
      {"DATE = R8", Date(2.25), CComVariant(2.25), 0, VARCMP_EQ},
      {"EMPTY = 0", CComVariant(), CComVariant(0), 0, VARCMP_EQ},
      {"EMPTY = ''", CComVariant(), Str(u""), 0, VARCMP_EQ},
      {"UI1 200 > I2 -5", UI1(200), I2(-5), 0, VARCMP_GT},
      {"'a' < 'B'", Str(u"a"), Str(u"B"), 0, VARCMP_LT},
      {"'a' < 'A'", Str(u"a"), Str(u"A"), 0, VARCMP_LT},
      {"'A' = 'a' ignoring case", Str(u"A"), Str(u"a"), NORM_IGNORECASE, VARCMP_EQ},
      {"'abc' = 'abc'", Str(u"abc"), Str(u"abc"), 0, VARCMP_EQ},
      {"'ab' < 'abc'", Str(u"ab"), Str(u"abc"), 0, VARCMP_LT},
      {"'10' < '9' as text", Str(u"10"), Str(u"9"), 0, VARCMP_LT},
      {"NULL vs I4", Null(), CComVariant(1), 0, VARCMP_NULL},
      {"I4 vs NULL", CComVariant(1), Null(), 0, VARCMP_NULL},
      {"'1' vs I4 1", Str(u"1"), CComVariant(1), 0, DISP_E_TYPEMISMATCH},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // VarCmp takes non-const pointers, so the constant row is copied.
    CComVariant l(c.left), r(c.right);
    EXPECT_EQ(VarCmp(&l, &r, LOCALE_USER_DEFAULT, c.flags), c.expected);
  }
}

// The one reading of a variant's number, which the comparisons, the conversions and the API's
// collection keys share: exact over 64-bit integers, BOOL as -1, a currency scaled by 10000.
TEST(Variant, NumberOfTable)
{
  // Plain VARIANTs: the runtime copies no currency (VariantCopy refuses VT_CY), but a caller
  // may hand one in place.
  const auto typed = [](VARTYPE vt, long long bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // The bits are stored unchanged and vt decides their meaning: -1 under VT_UI8 reads as 2^64-1.
    v.llVal = bits;
    return v;
  };
  const auto real = [](double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };
  struct NumberCase {
    const char* name;
    CComVariant value;
    // A double has 53 significant bits and would round 2^53+1 to 2^53, so the exact 64-bit cases
    // need a wider type.
    long double expected;
  };
  const std::vector<NumberCase> cases = {
      {"EMPTY", CComVariant(), 0.0L},         {"I1 -128", CComVariant(static_cast<char>(-128)), -128.0L},
      {"UI1 255", UI1(255), 255.0L},          {"I2 -32768", I2(-32768), -32768.0L},
      {"DATE 2.25", Date(2.25), 2.25L},       {"BOOL true", Bool(true), -1.0L},
      {"BOOL false", Bool(false), 0.0L},      {"BSTR holds no number", Str(u"12"), 0.0L},
      {"NULL holds no number", Null(), 0.0L},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::com::NumberOf(c.value), c.expected);
  }
  struct RawCase {
    const char* name;
    // A plain VARIANT is copied bit by bit, which lets the table hold VT_CY and VT_DECIMAL without
    // VariantCopy.
    VARIANT value;
    long double expected;
  };
  // Currency is a 64-bit integer divided by 10000: 15000 reads as 1.5. The lowest one is written
  // as -0x7FFFFFFFFFFFFFFF - 1 because its magnitude does not fit a signed literal.
  const RawCase raw[] = {
      {"I8 2^63-1 exactly", typed(VT_I8, 0x7FFFFFFFFFFFFFFFLL), 9223372036854775807.0L},
      {"I8 2^53+1 exactly", typed(VT_I8, (1LL << 53) + 1), 9007199254740993.0L},
      {"UI8 2^64-1 exactly", typed(VT_UI8, -1), 18446744073709551615.0L},
      {"R8 -0.5", real(-0.5), -0.5L},
      {"CY 1.5", typed(VT_CY, 15000), 1.5L},
      {"CY -922337203685477.5808", typed(VT_CY, -0x7FFFFFFFFFFFFFFFLL - 1), -922337203685477.5808L},
      {"DECIMAL is not read", typed(VT_DECIMAL, 5), 0.0L},
  };
  for (const RawCase& c : raw) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::com::NumberOf(c.value), c.expected);
  }
  // NaN is unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(quarn::com::NumberOf(real(std::nan("")))));
}

// A calendar time and the number expected for it. Where valid is false, date and dayOfWeek are not
// looked at. Days of the week count from Sunday as 0.
struct DateCase {
  WORD year, month, day, hour, minute, second;
  bool valid;
  double date;
  WORD dayOfWeek;
};

TEST(Dates, SystemTimeAndVariantTimeTable)
{
  // The rows for the years 100 and 9999 are the first and last days accepted. 2000 has a 29
  // February, while 1900 has none, being divisible by 100 but not by 400. Hour 24 is refused and
  // not carried into the next day.
  const std::vector<DateCase> cases = {
      {1899, 12, 30, 0, 0, 0, true, 0.0, 6},       {1899, 12, 29, 6, 0, 0, true, -1.25, 5},
      {2000, 1, 1, 12, 0, 0, true, 36526.5, 6},    {2000, 2, 29, 0, 0, 0, true, 36585.0, 2},
      {9999, 12, 31, 0, 0, 0, true, 2958465.0, 5}, {100, 1, 1, 0, 0, 0, true, -657434.0, 5},
      {99, 12, 31, 0, 0, 0, false, 0, 0},          {1900, 2, 29, 0, 0, 0, false, 0, 0},
      {2001, 4, 31, 0, 0, 0, false, 0, 0},         {2001, 1, 1, 24, 0, 0, false, 0, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    // The day of the week goes in as 0, so the value checked after the way back must have been
    // worked out from the date.
    SYSTEMTIME st{c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
    double d = -1;
    ASSERT_EQ(SystemTimeToVariantTime(&st, &d), c.valid ? TRUE : FALSE);
    if (!c.valid)
      continue;
    EXPECT_DOUBLE_EQ(d, c.date);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
    EXPECT_EQ(back.wYear, c.year);
    EXPECT_EQ(back.wMonth, c.month);
    EXPECT_EQ(back.wDay, c.day);
    EXPECT_EQ(back.wHour, c.hour);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
  // Rounding to the second carries into the next day; out of range fails.
  SYSTEMTIME st{};
  // 0.9999999 of a day is 86399.99 seconds, which rounds to 86400 and so to midnight on 2 January.
  ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 0.9999999, &st));
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 0);
  // This is one day past the last valid date, 2958465; the next check is one day before the first,
  // -657434.
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
}
