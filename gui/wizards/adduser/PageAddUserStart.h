/*
 * Declares the add wizard's opening page, built on the shared start page.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/PageUserShared.h"

class CPageAddUserStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 425;
  explicit CPageAddUserStart(AddUserData& data);
};
