// The reading of an interchange element's child values as the API's import reads them.
// Shared by the objects' XML import and by the management program, which checks what a
// document would store before it hands the document to the import.
#pragma once

#include "platform/base/Types.h"
#include "platform/xml/XmlDom.h"

namespace quarn::api {

// Reads the child element called name of parent (or, when nothing matches, of its
// lower-case name) into value: the node's value where it has one, else its text. S_FALSE
// when there is no such child; value then stays untouched.
HRESULT ReadChildElement(IXMLDOMNode* parent, LPCOLESTR name, VARIANT* value);

// The same child's value as a LONG, converted as the import converts it (the invariant
// locale: blanks around, decimal, exponent and "&H" forms, rounded half to even). S_FALSE
// when there is no such child; a failure when its value is no number of that range. *value
// is set only on S_OK.
HRESULT ReadChildLong(IXMLDOMNode* parent, LPCOLESTR name, LONG* value);

}  // namespace quarn::api
