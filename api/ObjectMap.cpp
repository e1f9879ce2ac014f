// The classes that libQuarnAPI.so serves, in registration order: one line per class,
//   QUARNAPI_OBJECT_ENTRY(CLSID_User, CUser)
// in this order: Application, ReaderNetwork, ProximityReader, UserDatabase, User, UserGroup,
// TimeScheme, TimeBlock, Holiday, EventDatabase, Event, ParameterDatabase, Parameter,
// MemoryAccess, AccessControl, HardwareControl, Collection.
#include "QuarnAPIModule.h"

#include "Application.h"
#include "ReaderNetwork.h"
#include "ProximityReader.h"
#include "UserDatabase.h"
#include "User.h"
#include "UserGroup.h"
#include "TimeScheme.h"
#include "TimeBlock.h"
#include "Holiday.h"
#include "EventDatabase.h"
#include "Event.h"
#include "ParameterDatabase.h"
#include "Parameter.h"
#include "MemoryAccess.h"
#include "AccessControl.h"
#include "HardwareControl.h"
#include "Collection.h"

// Lists the creatable classes for the module load, which hands the table to AddObjectMap. That
// walk starts at the first entry and stops at the first null clsid, so QUARNAPI_OBJECT_MAP_END
// must stay last; without it the walk would run past the array. The module receives pointers to
// these entries, not copies. Registration follows the table and stops at the first class that
// fails, leaving later classes unregistered. QUARNAPI_OBJECT_ENTRY brings its own trailing comma,
// so none is written between entries. A class listed here must offer UpdateRegistry,
// _ClassFactoryCreatorClass and _CreatorClass, or its entry does not compile.
quarn::com::ObjectMapEntry g_quarnApiObjectMap[] = {
    QUARNAPI_OBJECT_ENTRY(CLSID_Application, CApplication) QUARNAPI_OBJECT_ENTRY(CLSID_ReaderNetwork, CReaderNetwork)
        QUARNAPI_OBJECT_ENTRY(CLSID_ProximityReader, CProximityReader)
            QUARNAPI_OBJECT_ENTRY(CLSID_UserDatabase, CUserDatabase) QUARNAPI_OBJECT_ENTRY(CLSID_User, CUser)
                QUARNAPI_OBJECT_ENTRY(CLSID_UserGroup, CUserGroup) QUARNAPI_OBJECT_ENTRY(CLSID_TimeScheme, CTimeScheme)
                    QUARNAPI_OBJECT_ENTRY(CLSID_TimeBlock, CTimeBlock) QUARNAPI_OBJECT_ENTRY(CLSID_Holiday, CHoliday)
                        QUARNAPI_OBJECT_ENTRY(CLSID_EventDatabase, CEventDatabase) QUARNAPI_OBJECT_ENTRY(
                            CLSID_Event, CEvent) QUARNAPI_OBJECT_ENTRY(CLSID_ParameterDatabase, CParameterDatabase)
                            QUARNAPI_OBJECT_ENTRY(CLSID_Parameter, CParameter)
                                QUARNAPI_OBJECT_ENTRY(CLSID_MemoryAccess, CMemoryAccess)
                                    QUARNAPI_OBJECT_ENTRY(CLSID_AccessControl, CAccessControl) QUARNAPI_OBJECT_ENTRY(
                                        CLSID_HardwareControl, CHardwareControl)
                                        QUARNAPI_OBJECT_ENTRY(CLSID_Collection, CCollection) QUARNAPI_OBJECT_MAP_END()};
