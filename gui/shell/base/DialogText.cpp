/*
 * Looks up one dialog control's text in the DIALOG resource table.
 */
#include "DialogText.h"

#include "ResourceText.h"

QString DialogText(UINT dialogId, UINT controlId)
{
  return quarn::shell::ResourceTableText(u"DIALOG", dialogId, controlId);
}
