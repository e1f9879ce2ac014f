// A module built from the API module's shell whose object map holds two stand-in classes
// under the identities and registrar scripts of User (free-threaded) and Collection
// (apartment-threaded), so the tests can register, create and count objects.
#include "QuarnAPI.h"
#include "QuarnAPIModule.h"

#include "platform/com/Com.h"

namespace {

class CStandInUser : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CStandInUser, &CLSID_User>,
                     public ISupportErrorInfoImpl<&quarn::com::iid_v<IUser>> {
public:
  DECLARE_QUARNAPI_REGISTRY(User)
  BEGIN_COM_MAP(CStandInUser)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

class CStandInCollection : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CStandInCollection, &CLSID_Collection>,
                           public ISupportErrorInfoImpl<&quarn::com::iid_v<ICollection>> {
public:
  DECLARE_QUARNAPI_REGISTRY(Collection)
  BEGIN_COM_MAP(CStandInCollection)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

}  // namespace

quarn::com::ObjectMapEntry g_quarnApiObjectMap[] = {QUARNAPI_OBJECT_ENTRY(
    CLSID_User, CStandInUser) QUARNAPI_OBJECT_ENTRY(CLSID_Collection, CStandInCollection) QUARNAPI_OBJECT_MAP_END()};
