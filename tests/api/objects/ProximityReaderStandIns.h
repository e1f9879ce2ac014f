// Stand-ins for the sub-objects of a reader (parameter, user and event databases, holidays),
// registered as the classes that a reader creates by class identifier. Each stand-in finds
// the state of its reader in a model keyed by the reader's bus address, records what it was
// asked and answers from the model; its XML element is built by the real XML framework.
#pragma once

#include "Collection.h"
#include "ForEachItem.h"
#include "InitializeImpl.h"
#include "XMLBaseImpl.h"

#include "ObjectTestSupport.h"

#include "QuarnAPI.h"
#include "QuarnAPINotImpl.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

// A card holder as the file-system change handles it: its level and its user group.
class CStandInUser;
using CStandInUserBase = IUserNotImpl<IXMLBaseImpl<CStandInUser, &CLSID_User, IUser, &IID_IUser>>;

// Users live in ReaderModel::users, and get_Users hands out these same objects, not copies. What
// the code under test writes through put_UserGroupID can therefore be read back from the model
// afterwards.
class CStandInUser : public CStandInUserBase {
public:
  BEGIN_COM_MAP(CStandInUser)
    COM_INTERFACE_ENTRY(IUser)
    COM_INTERFACE_ENTRY_CHAIN(CStandInUserBase)
  END_COM_MAP()

  EUserLevel level = ulNormalUser;
  // Stays -1 until put_UserGroupID is called, so an untouched user differs from one put into group
  // 0.
  LONG group = -1;

  HRESULT GenerateXML(bool) override { return AddElementLong(u"Level", level); }
  HRESULT get_Level(EUserLevel* value) override
  {
    *value = level;
    return S_OK;
  }
  HRESULT put_UserGroupID(LONG value) override
  {
    group = value;
    return S_OK;
  }
};

// What the sub-objects of one reader hold and what they were asked.
struct ReaderModel {
  // A number counts as supported when its key is present, whatever the value: FindParameter
  // answers E_NOTSUPPORTED for an absent key but hands out a parameter whose value is empty.
  std::map<LONG, CComVariant> parameters;  // reader parameters by number
  std::vector<std::string> calls;          // in order, e.g. "SearchUsers flags=256 range=2"
  // SearchUsers overwrites this at its end. Clearing or cancelling a search only logs the call, so
  // the status stays until a test sets it or the models are cleared.
  ESearchStatus userStatus = ssNoSearchResults;
  ESearchStatus eventStatus = ssNoSearchResults;
  HRESULT userSearchResult = S_OK;
  HRESULT eventSearchResult = S_OK;
  std::vector<LONG> userResults;     // keys of the users a search finds
  std::vector<LONG> eventResults;    // keys of the events a search finds
  HRESULT userElementResult = S_OK;  // what put_XMLDomElement of the user database answers
  HRESULT csvResult = S_OK;          // what the user database's CSV upload answers
  // Becomes userStatus at the end of SearchUsers even when userSearchResult is a failure, so a
  // test chooses the result and the status independently. The event database has no such choice
  // and reports ssEventsSearched.
  ESearchStatus userStatusAfterSearch = ssUsersSearched;
  std::vector<CComPtr<CComObject<CStandInUser>>> users;  // what Users hands out
  HRESULT collectUsersResult = S_OK;                     // what CollectUsers answers
  HRESULT putUsersResult = S_OK;                         // what put_Users answers
  std::function<void()> duringUserSearch;                // runs inside SearchUsers, outside every lock
};

class ReaderModels {
public:
  static ReaderModels& Get()
  {
    static ReaderModels models;
    return models;
  }
  // An unknown address gets a default model, so readers need no set-up here. The reference
  // survives the adding of other addresses, since std::map does not move its nodes, but Clear ends
  // it.
  ReaderModel& At(SHORT address)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return models[address];
  }
  void Log(SHORT address, std::string call)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    models[address].calls.push_back(std::move(call));
  }
  // Returns a copy, so a test can examine the calls while a worker is still logging. A reader that
  // was never asked anything yields an empty list.
  std::vector<std::string> Calls(SHORT address)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return models[address].calls;
  }
  void Clear()
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    models.clear();
  }
  // Recursive because callers hold it around At, Model and Log, which lock it again on the same
  // thread; a plain mutex would deadlock there.
  std::recursive_mutex mutex;

private:
  std::map<SHORT, ReaderModel> models;
};

// Renders an argument for the call log, for example the integer 2 as "2". Empty and VT_ERROR, the
// type of an omitted optional argument, are told apart before the conversion, because an empty
// variant would convert to an empty string and an error value would not convert.
inline std::string VariantText(const VARIANT& value)
{
  if (value.vt == VT_EMPTY)
    return "empty";
  if (value.vt == VT_ERROR)
    return "missing";
  CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || !text.bstrVal)
    return "?";
  std::string out;
  // Each UTF-16 unit is cut to one char, which keeps ASCII such as digits and element names
  // intact.
  for (const OLECHAR* p = text.bstrVal; *p; ++p)
    out.push_back(static_cast<char>(*p));
  return out;
}

// A collection of Collection objects' items: integer items under the given keys.
inline CComPtr<ICollection> NumberCollection(const std::vector<LONG>& keys, LONG tag)
{
  CComPtr<ICollection> collection;
  NewCollection(collection);
  // The tag shows in the value which database an item came from. Users pass 1000 and events 5000,
  // so key 1 gives 1001 from the users and 5001 from the events, although both have the same key.
  for (LONG key : keys)
    collection->Insert(CComVariant(static_cast<int>(key)), CComVariant(static_cast<int>(tag + key)));
  return collection;
}

// Base of a stand-in bound to a reader: the reader's bus address and its model.
class CStandInBound : public IInitializeImpl {
public:
  // Asks the linked reader on every call instead of keeping the address. Without a reader the
  // result stays -1, and Log and Model then work on the separate entry under -1.
  SHORT Address()
  {
    SHORT address = -1;
    if (CComPtr<IProximityReader> reader = GetReaderLink())
      reader->get_NetworkAddress(&address);
    return address;
  }
  // The lock inside At has ended when this returns, so callers take the mutex first and keep it
  // while they use the reference.
  ReaderModel& Model() { return ReaderModels::Get().At(Address()); }
  void Log(std::string call) { ReaderModels::Get().Log(Address(), std::move(call)); }
};

// ---- parameters -------------------------------------------------------------------------------

class CStandInParameter;
using CStandInParameterBase =
    IParameterNotImpl<IXMLBaseImpl<CStandInParameter, &CLSID_Parameter, IParameter, &IID_IParameter>>;

// The object holds the reader's address and the parameter number; the saved value stays in the
// model. Two objects for the same number therefore see each other's saved values, while each has
// its own pending value.
class CStandInParameter : public CStandInParameterBase {
public:
  BEGIN_COM_MAP(CStandInParameter)
    COM_INTERFACE_ENTRY(IParameter)
    COM_INTERFACE_ENTRY_CHAIN(CStandInParameterBase)
  END_COM_MAP()

  SHORT address = -1;
  LONG number = 0;

  HRESULT GenerateXML(bool) override { return AddElementLong(u"Number", number); }
  HRESULT get_Number(ENVP* value) override
  {
    *value = static_cast<ENVP>(number);
    return S_OK;
  }
  HRESULT get_Value(VARIANT* value) override
  {
    // VariantCopy clears its destination first, so an uninitialised out-argument has to be made
    // empty before it.
    VariantInit(value);
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return VariantCopy(value, &ReaderModels::Get().At(address).parameters[number]);
  }
  HRESULT put_Value(VARIANT value) override
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    // Only kept in this object: get_Value goes on returning the model's value until Save is
    // called.
    m_pending = value;
    return S_OK;
  }
  HRESULT Save(VARIANT_BOOL, VARIANT_BOOL* saved) override
  {
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      // Moves the pending value into the model, adding the number if it is new. For number 5 and
      // value 7 the log then reads "Save 5=7"; without a put_Value before it, an empty value is
      // stored and logged as "Save 5=empty".
      ReaderModels::Get().At(address).parameters[number] = m_pending;
    }
    ReaderModels::Get().Log(address, "Save " + std::to_string(number) + "=" + VariantText(m_pending));
    if (saved)
      *saved = VARIANT_TRUE;
    return S_OK;
  }

private:
  CComVariant m_pending;
};

class CStandInParameterDatabase;
using CStandInParameterDatabaseBase = IParameterDatabaseNotImpl<
    IXMLBaseImpl<CStandInParameterDatabase, &CLSID_ParameterDatabase, IParameterDatabase, &IID_IParameterDatabase>>;

class CStandInParameterDatabase : public CStandInParameterDatabaseBase,
                                  public CComCoClass<CStandInParameterDatabase, &CLSID_ParameterDatabase>,
                                  public CStandInBound {
public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CStandInParameterDatabase)
    COM_INTERFACE_ENTRY(IParameterDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CStandInParameterDatabaseBase)
  END_COM_MAP()

  HRESULT GenerateXML(bool) override
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return AddElementLong(u"Count", static_cast<LONG>(Model().parameters.size()));
  }
  HRESULT ParseXML() override
  {
    CComBSTR name;
    // Records only the name of the element handed over, so a test can check which element reached
    // this database. The element's content is not read and the parameters stay as they are.
    CurrentElement()->get_nodeName(&name);
    Log("ParametersElement " + VariantText(CComVariant(name)));
    return S_OK;
  }
  HRESULT FindParameter(ENVP nvp, IParameter** parameter) override
  {
    *parameter = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      // Uses count and not operator[], which would add the number and make the next query find it.
      if (!Model().parameters.count(nvp))
        return E_NOTSUPPORTED;
    }
    return MakeParameter(nvp, parameter);
  }
  HRESULT CollectParameters(VARIANT_BOOL, ENVP first, ENVP last, LONG* count) override
  {
    Log("CollectParameters " + std::to_string(first) + "-" + std::to_string(last));
    if (count)
      *count = 0;
    return S_OK;
  }
  HRESULT get_Parameters(ICollection** parameters) override
  {
    CComPtr<ICollection> collection;
    NewCollection(collection);
    // The numbers are copied under the lock so that the objects and the collection are built with
    // the mutex free. They come in ascending order, as the map keeps them.
    std::vector<LONG> numbers;
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      for (const auto& [number, value] : Model().parameters)
        numbers.push_back(number);
    }
    for (LONG number : numbers) {
      CComPtr<IParameter> parameter;
      MakeParameter(static_cast<ENVP>(number), &parameter);
      collection->Insert(CComVariant(static_cast<int>(number)), CComVariant(static_cast<IDispatch*>(parameter.p)));
    }
    *parameters = collection.Detach();
    return S_OK;
  }
  HRESULT put_Parameters(ICollection* parameters) override
  {
    std::string keys;
    quarn::api::ForEachItem<IParameter>(parameters, [&](IParameter* parameter) {
      // Preset so that a parameter whose get_Number fails appears in the log as -1. The parameters
      // are only listed, for example "PutParameters 3,7"; nothing is written to the model.
      ENVP number = static_cast<ENVP>(-1);
      parameter->get_Number(&number);
      keys += (keys.empty() ? "" : ",") + std::to_string(number);
    });
    Log("PutParameters " + keys);
    return S_OK;
  }
  HRESULT _InternalReset() override
  {
    Log("ParametersReset");
    return S_OK;
  }

private:
  HRESULT MakeParameter(ENVP nvp, IParameter** parameter)
  {
    CComObject<CStandInParameter>* object = nullptr;
    HRESULT hr = CComObject<CStandInParameter>::CreateInstance(&object);
    if (FAILED(hr))
      return hr;
    // The address is copied here, so the parameter can reach its model without a link to the
    // reader. The new object has no reference yet; QueryInterface below gives the caller the first
    // one.
    object->address = Address();
    object->number = nvp;
    return object->QueryInterface(IID_IParameter, reinterpret_cast<void**>(parameter));
  }
};

// ---- users ------------------------------------------------------------------------------------

class CStandInUserDatabase;
using CStandInUserDatabaseBase =
    IUserDatabaseNotImpl<IXMLBaseImpl<CStandInUserDatabase, &CLSID_UserDatabase, IUserDatabase, &IID_IUserDatabase>>;

class CStandInUserDatabase : public CStandInUserDatabaseBase,
                             public CComCoClass<CStandInUserDatabase, &CLSID_UserDatabase>,
                             public CStandInBound {
public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CStandInUserDatabase)
    COM_INTERFACE_ENTRY(IUserDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CStandInUserDatabaseBase)
  END_COM_MAP()

  HRESULT GenerateXML(bool simple) override { return AddElementLong(u"Simple", simple ? 1 : 0); }
  HRESULT ParseXML() override
  {
    CComBSTR name;
    CurrentElement()->get_nodeName(&name);
    Log("UsersElement " + VariantText(CComVariant(name)));
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return Model().userElementResult;
  }
  HRESULT ImportFile(BSTR, EUploadOptions options) override
  {
    Log("ImportCsv options=" + std::to_string(options));
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return Model().csvResult;
  }
  HRESULT SearchUsers(ESearchFlags flags, VARIANT, VARIANT levels, VARIANT reserved1, VARIANT, VARIANT_BOOL disableRFID,
                      VARIANT_BOOL* succeeded) override
  {
    // The space after the flags matters to tests that compare a prefix: "flags=768 " cannot match
    // 7680. A VARIANT_TRUE is logged as -1, not 1.
    Log("SearchUsers flags=" + std::to_string(flags) + " levels=" + VariantText(levels) +
        " reserved=" + VariantText(reserved1) + " rfid=" + std::to_string(disableRFID));
    // The hook is copied under the lock and called after it is released, so it may wait for
    // another thread that needs the models.
    std::function<void()> during;
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      during = Model().duringUserSearch;
    }
    if (during)
      during();
    // Progress goes to the reader, as the real database reports a user found.
    CComPtr<_INotifyParent> parent;
    // The notification is a direct call on the searching thread, made before the mutex is taken
    // again, so the reader and its listeners can handle it while other threads use the models.
    // With no reader linked it is left out.
    if (CComPtr<IProximityReader> reader = GetReaderLink())
      reader->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&parent));
    if (parent) {
      CComPtr<IDispatch> self;
      _InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
      parent->_OnSubProcessInfo(ptSearchingUsers, self, sptItemFound, CComVariant(7));
    }
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    // The status is set and succeeded becomes VARIANT_TRUE even if the result is a failure such as
    // E_TIMEOUT; a caller learns of the failure from the returned HRESULT alone.
    Model().userStatus = Model().userStatusAfterSearch;
    if (succeeded)
      *succeeded = VARIANT_TRUE;
    return Model().userSearchResult;
  }
  HRESULT CancelSearch() override
  {
    Log("CancelUsers");
    return S_OK;
  }
  HRESULT get_SearchStatus(ESearchStatus* status) override
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    *status = Model().userStatus;
    return S_OK;
  }
  HRESULT get_SearchResults(ICollection** results) override
  {
    std::vector<LONG> keys;
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      keys = Model().userResults;
    }
    // With no keys the out-pointer is not written, so the caller must have set it to null itself
    // and must tell S_FALSE from S_OK.
    if (keys.empty())
      return S_FALSE;
    *results = NumberCollection(keys, 1000).Detach();
    return S_OK;
  }
  HRESULT ClearSearchResults(VARIANT_BOOL* succeeded) override
  {
    // Logged only: userResults and userStatus keep their values, and a later get_SearchResults
    // still returns the same keys.
    Log("ClearUsers");
    *succeeded = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT CollectUsers(VARIANT_BOOL, EUserLevel low, EUserLevel high, VARIANT_BOOL, LONG* count) override
  {
    Log("CollectUsers " + std::to_string(low) + "-" + std::to_string(high));
    // The count is zero even when the model answers success; the users come from get_Users.
    if (count)
      *count = 0;
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return Model().collectUsersResult;
  }
  HRESULT get_Users(ICollection** users) override
  {
    CComPtr<ICollection> collection;
    NewCollection(collection);
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    for (auto& user : Model().users)
      collection->Add(CComVariant(static_cast<IDispatch*>(static_cast<IUser*>(user.p))));
    *users = collection.Detach();
    return S_OK;
  }
  HRESULT put_Users(ICollection* users) override
  {
    LONG count = 0;
    // Only the number of items is recorded. The users in the model are not replaced, so get_Users
    // still returns those the test put there.
    users->get_Count(&count);
    Log("PutUsers " + std::to_string(count));
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    return Model().putUsersResult;
  }
  HRESULT Clear(VARIANT_BOOL, VARIANT_BOOL disableRFID) override
  {
    Log("ClearUserDatabase rfid=" + std::to_string(disableRFID));
    return S_OK;
  }
  HRESULT _InternalReset() override
  {
    Log("UsersReset");
    return S_OK;
  }
};

// ---- events -----------------------------------------------------------------------------------

class CStandInEventDatabase;
using CStandInEventDatabaseBase = IEventDatabaseNotImpl<
    IXMLBaseImpl<CStandInEventDatabase, &CLSID_EventDatabase, IEventDatabase, &IID_IEventDatabase>>;

// Answers a search at once from the model, with neither a hook nor a progress report, so progress
// seen during a combined search comes from the user database.
class CStandInEventDatabase : public CStandInEventDatabaseBase,
                              public CComCoClass<CStandInEventDatabase, &CLSID_EventDatabase>,
                              public CStandInBound {
public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CStandInEventDatabase)
    COM_INTERFACE_ENTRY(IEventDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CStandInEventDatabaseBase)
  END_COM_MAP()

  HRESULT GenerateXML(bool) override { return E_UNEXPECTED; }
  HRESULT SearchEvents(ESearchFlags flags, VARIANT, VARIANT range, VARIANT start, VARIANT end, VARIANT_BOOL disableRFID,
                       VARIANT_BOOL* succeeded) override
  {
    Log("SearchEvents flags=" + std::to_string(flags) + " range=" + VariantText(range) +
        " start=" + VariantText(start) + " end=" + VariantText(end) + " rfid=" + std::to_string(disableRFID));
    // Taken after Log, and held while status and result are handled, so another thread never sees
    // one search half recorded.
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model().eventStatus = ssEventsSearched;
    if (succeeded)
      *succeeded = VARIANT_TRUE;
    return Model().eventSearchResult;
  }
  HRESULT CancelSearch() override
  {
    Log("CancelEvents");
    return S_OK;
  }
  HRESULT get_SearchStatus(ESearchStatus* status) override
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    *status = Model().eventStatus;
    return S_OK;
  }
  HRESULT get_SearchResults(ICollection** results) override
  {
    std::vector<LONG> keys;
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      keys = Model().eventResults;
    }
    if (keys.empty())
      return S_FALSE;
    *results = NumberCollection(keys, 5000).Detach();
    return S_OK;
  }
  HRESULT ClearSearchResults(ESearchFlags, VARIANT_BOOL* succeeded) override
  {
    Log("ClearEvents");
    *succeeded = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT _InternalReset() override
  {
    Log("EventsReset");
    return S_OK;
  }
};

// Registers the stand-ins (and the ProgIDs that name their elements) for a test's lifetime.
class StandInClasses {
public:
  StandInClasses()
  {
    Register<CStandInParameterDatabase>(u"ParameterDatabase");
    Register<CStandInUserDatabase>(u"UserDatabase");
    Register<CStandInEventDatabase>(u"EventDatabase");
    // These two get only a ProgID. Parameters are created directly by MakeParameter, not through a
    // class object, and a test that needs a reader registers its class itself.
    ProgId(CLSID_Parameter, u"Parameter");
    ProgId(CLSID_ProximityReader, u"ProximityReader");
  }
  // Clearing the models keeps one test's answers and log out of the next. It must run while COM is
  // still initialised and after the workers have ended, since it invalidates references into the
  // models.
  ~StandInClasses()
  {
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    ReaderModels::Get().Clear();
  }
  // A copy would hold the same cookies and revoke each registration twice.
  StandInClasses(const StandInClasses&) = delete;
  StandInClasses& operator=(const StandInClasses&) = delete;

  template <class T>
  void Register(const char16_t* name)
  {
    // A zero cookie means that the registration failed and leaves nothing to revoke. The ProgID is
    // written in either case.
    if (const DWORD cookie = RegisterClassObject<T>())
      m_cookies.push_back(cookie);
    ProgId(T::GetObjectCLSID(), name);
  }

  // HKCR\CLSID\{clsid}\ProgID = "QuarnAPI.<name>.1": the element name of the class.
  static void ProgId(REFCLSID clsid, const char16_t* name)
  {
    CRegistry key;
    const std::u16string path = u"CLSID\\" + quarn::com::GuidToString(clsid) + u"\\ProgID";
    const std::u16string value = u"QuarnAPI." + std::u16string(name) + u".1";
    // Writes to the registry directory in force at this moment, so a test selects its own
    // directory before it creates this object. The null name addresses the key's default value,
    // for example "QuarnAPI.UserDatabase.1".
    if (key.Create(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS)
      key.SetString(nullptr, value.c_str());
  }

private:
  std::vector<DWORD> m_cookies;
};

}  // namespace quarn::test
