// CQtFileDialog: the file dialog service on QFileDialog.
#pragma once

#include "FileDialogService.h"

namespace quarn::shell {

class CQtFileDialog : public IFileDialogService {
public:
  std::optional<FileDialogResult> Run(QWidget* owner, const FileDialogRequest& request) override;
};

}  // namespace quarn::shell
