/*
 * Opening page of the upload wizard, extending the common start page.
 */
#pragma once

#include "gui/wizards/PageUserShared.h"

class CPageUploadFirmwareStart : public CPageUserStart {
  Q_OBJECT
public:
  static constexpr int kDialogId = 445;
  CPageUploadFirmwareStart();

protected:
  void OnInitPage() override;
};
