// The module object of the test program.
#include "platform/com/Com.h"

CComModule _Module;
