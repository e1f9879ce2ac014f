/*
 * Declares the reader selection page, whose OnApply can rebuild the selection for a repeated job.
 */
#pragma once

#include "RemoveUserData.h"
#include "gui/wizards/PageSelectReaders.h"

class CPageRemoveUserReaders : public CPageSelectReaders {
  Q_OBJECT
public:
  explicit CPageRemoveUserReaders(RemoveUserData& data);
  int OnApply() override;

private:
  RemoveUserData& m_data;
};
