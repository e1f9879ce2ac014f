// The classes that libQuarnAPI.so serves, in registration order: one line per class.
#include "QuarnAPIModule.h"

quarn::com::ObjectMapEntry g_quarnApiObjectMap[] = {
    QUARNAPI_OBJECT_MAP_END()};
