// The program's own code names the API's interfaces and classes only by their ids, which its
// headers carry. The tables that describe them (for proxies and type information) come with
// the modules that implement or call them - QuarnAPI and the windows module - and each
// registers its copy while it is loaded, the latest first. The program's own copy, which
// its headers would otherwise register from start to end, is the library without tables:
// it is the largest part of the program's relocations and no code of the program uses it.
#include "QuarnAPI.h"

extern const ::quarn::com::TypeLibInfo QuarnIdl_QuarnAPILib_TypeLib = {
    &LIBID_QuarnAPILib, u"QuarnAPILib", u"QuarnAPI 1.1 Type Library", 1, 1, nullptr, 0, nullptr, 0};
