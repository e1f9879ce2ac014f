/*
 * Opening page; it only shows texts and takes no shared data.
 */
#pragma once

#include "gui/wizards/PageUserShared.h"

class CPageNetworkSettingsStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 430;
  CPageNetworkSettingsStart();
};
