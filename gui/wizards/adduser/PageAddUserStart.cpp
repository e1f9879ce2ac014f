/*
 * Supplies the shared start page with this wizard's dialog id and caption.
 */
#include "PageAddUserStart.h"

CPageAddUserStart::CPageAddUserStart(AddUserData& data) : CPageUserStart(kDialogId, 1400, data.Caption(kDialogId)) {}
