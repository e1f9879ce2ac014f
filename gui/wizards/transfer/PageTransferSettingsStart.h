/*
 * Fits the common start page to the transfer wizard's dialog.
 */
#pragma once

#include "gui/wizards/PageUserShared.h"

class CPageTransferSettingsStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 441;
  CPageTransferSettingsStart();
};
