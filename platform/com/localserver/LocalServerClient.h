// The local server's client side: CoGetClassObject with CLSCTX_LOCAL_SERVER connects to the
// class's socket (starting HKCR\CLSID\{clsid}\LocalServer32's program with "-Embedding" when
// nobody listens) and hands out a class object whose instances are IDispatch proxies.
#pragma once

#include "platform/com/Guid.h"

namespace quarn::com {

// A class object for clsid served by another process. Used by CoGetClassObject;
// E_ACCESSDENIED when the peer runs as another user, CO_E_SERVER_EXEC_FAILURE with error
// info when there is no folder for the socket.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace quarn::com
