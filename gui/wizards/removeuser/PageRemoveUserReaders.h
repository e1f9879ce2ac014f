#pragma once

#include "gui/wizards/PageSelectReaders.h"
#include "RemoveUserData.h"

class CPageRemoveUserReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageRemoveUserReaders(RemoveUserData& data);
  int OnApply() override;

private:
  RemoveUserData& m_data;
};
