/*
 * Declares the start page, which takes no RemoveUserData.
 */
#pragma once

#include "gui/wizards/PageUserShared.h"

class CPageRemoveUserStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 436;
  CPageRemoveUserStart();
};
