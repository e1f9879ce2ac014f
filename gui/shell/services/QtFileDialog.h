// CQtFileDialog: the file dialog service on QFileDialog.
//
// As the platform's file dialogs do, it remembers the folder of the last file the operator
// chose in an open or save dialog, for the user (HKCU "Software\Tarvelo\Quarn\FileDialog",
// "LastFolder"), and a dialog that names no folder of its own starts there: Save As goes
// back to where the last file was saved or opened, also in the next run. The folder dialog
// neither reads nor changes it.
#pragma once

#include "FileDialogService.h"

#include <QString>

namespace quarn::shell {

class CQtFileDialog : public IFileDialogService {
public:
  std::optional<FileDialogResult> Run(QWidget* owner, const FileDialogRequest& request) override;

  // The folder remembered; empty when there is none.
  static QString LastFolder();
};

}  // namespace quarn::shell
