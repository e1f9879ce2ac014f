// The module object of the test program (one per binary): objects created here count in it.
#include "platform/com/Com.h"

CComModule _Module;
