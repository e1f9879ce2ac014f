// The users clipboard's rules, apart from the pane for the tests.
#pragma once

#include "platform/xml/XmlDom.h"

#include <QString>

namespace quarn::panes {

// True when the text begins with the interchange root's opening tag (any letter case).
bool IsUsersClipboardText(const QString& text);

// Prepares a pasted document for the upload: the root element "Quarn" in *root; with a
// folder filter (not -1) every "UserGroup" (time schemes on) or "Level" (off) element
// takes the filter. E_ACCESSDENIED, and nothing to send, when a user-level account (1)
// pastes a user that the reader's import would store at an installer-only level, or whose
// level it cannot read (transfer::MayHandOutImportedUsers); E_FAIL without the root.
HRESULT PrepareUsersPaste(IXMLDOMDocument* document, LONG filter, bool useTimeSchemes, LONG accountLevel,
                          IXMLDOMNode** root);

}  // namespace quarn::panes
