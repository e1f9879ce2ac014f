// The generic collection: keys, cursor, enumeration, merge and sort.
#include "Collection.h"
#include "FrameworkTestSupport.h"

using namespace quarn::test;

namespace {

// Registers the Collection class in the process, as Sort creates its result through it.
class CollectionTest : public ::testing::Test {
protected:
  // Wraps the collection's ATL creator in a class factory and registers it for this process, so
  // CoCreateInstance finds the class without a registry entry. New and Sort depend on it.
  void SetUp() override
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, CCollection::_ClassFactoryCreatorClass::CreateInstance(
                        reinterpret_cast<void*>(&CCollection::_CreatorClass::CreateInstance), IID_IClassFactory,
                        reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Collection, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &m_registration));
  }
  // Ends the registration, so that the next test's SetUp starts with a fresh factory.
  void TearDown() override { CoRevokeClassObject(m_registration); }

  static CComPtr<ICollection> New()
  {
    CComPtr<ICollection> c;
    EXPECT_EQ(S_OK,
              CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_ALL, IID_ICollection, reinterpret_cast<void**>(&c)));
    return c;
  }
  // Add numbers the items from 0, so the key of an item is its position in the list: the third one
  // has key 2.
  static CComPtr<ICollection> Of(std::initializer_list<CComVariant> items)
  {
    CComPtr<ICollection> c = New();
    for (const CComVariant& v : items)
      EXPECT_EQ(S_OK, c->Add(v));
    return c;
  }
  // The items in cursor order.
  static std::vector<CComVariant> Items(ICollection* c)
  {
    std::vector<CComVariant> items;
    CComVariant v;
    // This moves the collection's own cursor and leaves it past the end, so a test that cares
    // about the cursor must position it again afterwards.
    for (HRESULT hr = c->get_FirstItem(&v); hr == S_OK; hr = c->get_NextItem(&v))
      items.push_back(v);
    return items;
  }
  static LONG Count(ICollection* c)
  {
    // Starts at -1 so that a failed call cannot pass for an empty collection.
    LONG n = -1;
    EXPECT_EQ(S_OK, c->get_Count(&n));
    return n;
  }

private:
  DWORD m_registration = 0;
};

std::vector<CComVariant> Values(std::initializer_list<CComVariant> items)
{
  return items;
}

TEST_F(CollectionTest, AddGivesIntegerKeysAndSkipsKeysTakenByInsert)
{
  CComPtr<ICollection> c = New();
  CComVariant x(u"x"), y(u"y"), z(u"z");
  // Key 1 is taken before the first Add. So y gets key 0, and z skips 1 and gets key 2.
  ASSERT_EQ(S_OK, c->Insert(CComVariant(1), x));
  EXPECT_EQ(S_FALSE, c->Insert(CComVariant(1.0), y)) << "the same key in another type";
  ASSERT_EQ(S_OK, c->Add(y));
  ASSERT_EQ(S_OK, c->Add(z));
  CComVariant item;
  EXPECT_EQ(S_OK, c->Item(CComVariant(0), &item));
  EXPECT_TRUE(item == y);
  EXPECT_EQ(S_OK, c->Item(CComVariant(static_cast<SHORT>(2)), &item)) << "2 as a 2-byte integer finds key 2";
  EXPECT_TRUE(item == z);
  EXPECT_EQ(S_FALSE, c->Item(CComVariant(7), &item));
  // A miss also empties the result, which still held z from the lookup before.
  EXPECT_EQ(VT_EMPTY, item.vt);
  EXPECT_EQ(E_POINTER, c->Item(CComVariant(0), nullptr));

  CComVariant index;
  c->get_FirstItem(&item);
  EXPECT_EQ(S_OK, c->get_CurrentIndex(&index));
  // The first item is the one with key 0, although key 1 was inserted earlier: the cursor follows
  // the key order, not the order of insertion.
  EXPECT_TRUE(index == CComVariant(0));
}

TEST_F(CollectionTest, KeysOfMixedTypesAreAllKept)
{
  CComPtr<ICollection> c = New();
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  auto object = NewWorker();
  // Holds near twins that must stay apart: the number 1, the string "1" and true; "abc" and "ABC";
  // the empty variant and the empty string.
  const CComVariant keys[] = {CComVariant(1),    CComVariant(u"abc"), CComVariant(u"1"),
                              CComVariant(null), CComVariant(),       CComVariant(true),
                              CComVariant(2.5),  CComVariant(u"ABC"), CComVariant(static_cast<IDispatch*>(object.p)),
                              CComVariant(-3),   CComVariant(u"")};
  LONG n = 0;
  for (const CComVariant& key : keys) {
    // Each item is the index of its key in the array, so both the lookups and the order below tell
    // which key they met.
    ASSERT_EQ(S_OK, c->Insert(key, CComVariant(static_cast<int>(n)))) << "key " << n;
    ++n;
  }
  EXPECT_EQ(n, Count(c)) << "no item lost";
  for (LONG i = 0; i < n; ++i) {
    CComVariant item;
    EXPECT_EQ(S_OK, c->Item(keys[i], &item)) << "key " << i;
    EXPECT_TRUE(item == CComVariant(static_cast<int>(i))) << "key " << i;
  }
  // Kinds come in a fixed order: empty, null, numbers by value, strings, the rest.
  std::vector<CComVariant> order = Items(c);
  ASSERT_EQ(static_cast<size_t>(n), order.size());
  // The numbers are indexes into keys: 4 is the empty variant, 3 the null one and 9 the key -3.
  EXPECT_TRUE(order[0] == CComVariant(4));  // empty
  EXPECT_TRUE(order[1] == CComVariant(3));  // null
  EXPECT_TRUE(order[2] == CComVariant(9));  // -3
  EXPECT_TRUE(order[3] == CComVariant(0));  // 1
  EXPECT_TRUE(order[4] == CComVariant(6));  // 2.5
}

TEST_F(CollectionTest, NumbersAreKeyedByTheirExactValue)
{
  CComPtr<ICollection> c = New();
  // From 2^53 = 9007199254740992 on, a double no longer holds every integer: 2^53 + 1 would round
  // to 2^53. A comparison by way of double would therefore take i8 and i8next for the same key.
  const LONG64 big = 1LL << 53;
  CComVariant i8(0), i8next(0), r8(static_cast<double>(big));
  i8.vt = VT_I8;
  i8.llVal = big;
  i8next.vt = VT_I8;
  i8next.llVal = big + 1;
  EXPECT_EQ(S_OK, c->Insert(i8, CComVariant(1)));
  EXPECT_EQ(S_FALSE, c->Insert(r8, CComVariant(2))) << "the same value as a double";
  EXPECT_EQ(S_OK, c->Insert(i8next, CComVariant(3))) << "one more is another key";
  CComVariant item;
  EXPECT_EQ(S_OK, c->Item(r8, &item));
  EXPECT_TRUE(item == CComVariant(1));
  EXPECT_EQ(S_OK, c->Item(i8next, &item));
  EXPECT_TRUE(item == CComVariant(3));
}

TEST_F(CollectionTest, CursorWalksBothWaysAndFollowsRemovals)
{
  CComPtr<ICollection> c = Of({CComVariant(u"a"), CComVariant(u"b"), CComVariant(u"c"), CComVariant(u"d")});
  CComVariant item;
  EXPECT_EQ(S_FALSE, c->get_CurrentItem(&item)) << "past the end at first";
  // For Remove an empty variant means the item under the cursor, although Insert accepts it as a
  // key.
  EXPECT_EQ(S_FALSE, c->Remove(CComVariant())) << "no item under the cursor";
  c->get_FirstItem(&item);
  // Removing another key moves the cursor to the item after the removed one.
  EXPECT_EQ(S_OK, c->Remove(CComVariant(2)));
  EXPECT_EQ(S_OK, c->get_CurrentItem(&item));
  EXPECT_TRUE(item == CComVariant(u"d"));
  EXPECT_EQ(S_OK, c->Remove(CComVariant()));  // removes "d", the cursor goes past the end
  EXPECT_EQ(S_FALSE, c->get_CurrentItem(&item));
  EXPECT_EQ(S_FALSE, c->Remove(CComVariant(2)));
  EXPECT_EQ(S_FALSE, c->get_NextItem(&item));
  EXPECT_EQ(S_FALSE, c->get_NextItem(&item)) << "stays past the end";
  // A step back from past the end lands on the last item, which is "b" now that "c" and "d" are
  // gone.
  EXPECT_EQ(S_OK, c->get_PreviousItem(&item));
  EXPECT_TRUE(item == CComVariant(u"b"));
  EXPECT_EQ(S_OK, c->get_PreviousItem(&item));
  EXPECT_EQ(S_FALSE, c->get_PreviousItem(&item)) << "on the first item";
  EXPECT_TRUE(item == CComVariant()) << "the result is cleared";
  EXPECT_EQ(S_OK, c->get_LastItem(&item));
  EXPECT_TRUE(item == CComVariant(u"b"));
  EXPECT_EQ(S_OK, c->Clear());
  EXPECT_EQ(0, Count(c));
  EXPECT_EQ(S_FALSE, c->get_FirstItem(&item));
  EXPECT_EQ(S_FALSE, c->get_LastItem(&item));
  c->Add(CComVariant(u"e"));
  EXPECT_EQ(S_OK, c->Item(CComVariant(0), &item)) << "keys start again at 0 after Clear";
}

TEST_F(CollectionTest, EnumeratorWalksTheLiveMapSafely)
{
  CComPtr<ICollection> c = Of({CComVariant(10), CComVariant(11), CComVariant(12), CComVariant(13)});
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(S_OK, c->get__NewEnum(&unknown));
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)));
  VARIANT v[2];
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, e->Next(1, v, &fetched));
  EXPECT_EQ(10, v[0].lVal);
  CComPtr<IEnumVARIANT> clone;
  // The clone takes over the position after 10 and from then on moves independently of e.
  ASSERT_EQ(S_OK, e->Clone(&clone));
  // The collection changes under the enumerator: the item it stood on and the next go.
  c->Remove(CComVariant(0));
  c->Remove(CComVariant(1));
  c->Insert(CComVariant(5), CComVariant(15));
  std::vector<LONG> rest;
  while (e->Next(1, v, &fetched) == S_OK)
    rest.push_back(v[0].lVal);
  EXPECT_EQ((std::vector<LONG>{12, 13, 15}), rest) << "no remaining item skipped";
  // The clone also goes on at 12: it skips 12 and 13, and of the two items asked for only 15 is
  // left, hence S_FALSE with one fetched.
  EXPECT_EQ(S_OK, clone->Skip(2));
  ASSERT_EQ(S_FALSE, clone->Next(2, v, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(15, v[0].lVal);
  c->Clear();
  EXPECT_EQ(S_OK, e->Reset());
  EXPECT_EQ(S_FALSE, e->Next(1, v, &fetched));
  c.Release();  // the enumerator keeps the collection
  EXPECT_EQ(S_FALSE, e->Next(1, v, &fetched));
}

TEST_F(CollectionTest, MergeAppendsTheOtherItemsWithNewKeys)
{
  CComPtr<ICollection> c = Of({CComVariant(1)});
  EXPECT_EQ(E_INVALIDARG, c->Merge(nullptr));
  EXPECT_EQ(S_FALSE, c->Merge(New())) << "an empty collection adds nothing";
  CComPtr<ICollection> other = New();
  other->Insert(CComVariant(u"k"), CComVariant(2));
  other->Insert(CComVariant(7), CComVariant(3));
  // The keys "k" and 7 are not carried over. With key 0 taken in c, the two items get 1 and 2.
  EXPECT_EQ(S_OK, c->Merge(other));
  EXPECT_EQ(3, Count(c));
  CComVariant item;
  EXPECT_EQ(S_OK, c->Item(CComVariant(2), &item)) << "new integer keys";
  EXPECT_EQ(S_FALSE, other->get_CurrentItem(&item)) << "the other's cursor ends past its end";

  // The merge appends to the collection it reads, so a walk to the live end would never finish. It
  // has to stop at the three items present at the start, which makes six.
  EXPECT_EQ(S_OK, c->Merge(c)) << "a merge into itself ends";
  EXPECT_EQ(6, Count(c));
}

TEST_F(CollectionTest, SortOrdersValuesAndObjectsByProperty)
{
  CComPtr<ICollection> sorted;
  EXPECT_EQ(E_UNEXPECTED, New()->Sort(VARIANT_TRUE, CComVariant(), &sorted)) << "empty";
  CComPtr<ICollection> changed = Of({CComVariant(1), CComVariant(2)});
  // One Insert is enough for Sort to refuse the collection, until Clear resets it.
  changed->Insert(CComVariant(u"x"), CComVariant(3));
  EXPECT_EQ(E_UNEXPECTED, changed->Sort(VARIANT_TRUE, CComVariant(), &sorted)) << "not built by Add";
  changed->Clear();
  changed->Add(CComVariant(1));
  EXPECT_EQ(S_OK, changed->Sort(VARIANT_TRUE, CComVariant(), &sorted)) << "accepted again after Clear";
  // The pointer is emptied before each reuse, because the address of a CComPtr is meant to be
  // passed on only while it holds nothing; otherwise the old reference would be lost.
  sorted.Release();

  // Values of mixed types sort by the key order, in both directions.
  CComPtr<ICollection> values = Of({CComVariant(u"b"), CComVariant(3), CComVariant(u"a"), CComVariant(1.5)});
  // Plain values have no properties, so the name given here has no effect on them.
  ASSERT_EQ(S_OK, values->Sort(VARIANT_TRUE, CComVariant(u"ignored"), &sorted));
  EXPECT_EQ(Values({CComVariant(1.5), CComVariant(3), CComVariant(u"a"), CComVariant(u"b")}), Items(sorted));
  sorted.Release();
  // VARIANT_TRUE is -1, so a plain 1 does not count as true here. The whole order turns round,
  // with strings now before numbers.
  ASSERT_EQ(S_OK, values->Sort(1, CComVariant(), &sorted)) << "anything but -1 sorts descending";
  EXPECT_EQ(Values({CComVariant(u"b"), CComVariant(u"a"), CComVariant(3), CComVariant(1.5)}), Items(sorted));
  EXPECT_EQ(4, Count(values)) << "the collection itself is unchanged";

  // Objects by a named property; a null object is left out.
  CComPtr<ICollection> objects = New();
  for (const char16_t* name : {u"Carol", u"Alice", u"Bob"}) {
    CComPtr<ITestWorker> w = NewWorker();
    w->put_Name(CComBSTR(name));
    objects->Add(CComVariant(static_cast<IDispatch*>(w.p)));
  }
  objects->Add(CComVariant(static_cast<IDispatch*>(nullptr)));
  sorted.Release();
  ASSERT_EQ(S_OK, objects->Sort(VARIANT_TRUE, CComVariant(u"Name"), &sorted));
  std::vector<std::u16string> names;
  for (const CComVariant& v : Items(sorted)) {
    CComPtr<ITestWorker> w;
    // The sorted collection hands out the objects as IDispatch, so the worker interface is queried
    // to read the name.
    v.pdispVal->QueryInterface(IID_ITestWorker, reinterpret_cast<void**>(&w));
    CComBSTR name;
    w->get_Name(&name);
    names.emplace_back(name.m_str);
  }
  EXPECT_EQ((std::vector<std::u16string>{u"Alice", u"Bob", u"Carol"}), names);
  sorted.Release();
  // An unknown property does not make the sort fail. The count is 3 and not 4 because the null
  // object is left out here too.
  ASSERT_EQ(S_OK, objects->Sort(VARIANT_TRUE, CComVariant(u"NoSuchProperty"), &sorted));
  EXPECT_EQ(3, Count(sorted)) << "objects without the property keep their place in the result";
  EXPECT_EQ(E_POINTER, values->Sort(VARIANT_TRUE, CComVariant(), nullptr));
}

}  // namespace
