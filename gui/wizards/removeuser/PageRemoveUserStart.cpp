/*
 * Builds the start page from the texts of its dialog.
 */
#include "PageRemoveUserStart.h"

#include "DialogText.h"

CPageRemoveUserStart::CPageRemoveUserStart() : CPageUserStart(kDialogId, 1450, DialogText(kDialogId, 0)) {}
