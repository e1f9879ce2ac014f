#include "QtFileDialog.h"

#include <QFileDialog>

namespace quarn::shell {

namespace {

// A save dialog whose name typed without a suffix takes the chosen filter's: the suffix is
// fixed as the name is accepted, so that the overwrite question asks about the file saved.
class CSaveFileDialog : public QFileDialog {
public:
  CSaveFileDialog(QWidget* owner, const FileDialogRequest& request)
    : QFileDialog(owner, request.title, request.directory), m_fallback(request.defaultSuffix)
  {
  }
  void accept() override
  {
    if (acceptMode() == AcceptSave) {
      const QString suffix = FilterSuffix(selectedNameFilter());
      setDefaultSuffix(suffix.isEmpty() ? m_fallback : suffix);
    }
    QFileDialog::accept();
  }

private:
  QString m_fallback;
};

}  // namespace

std::optional<FileDialogResult> CQtFileDialog::Run(QWidget* owner, const FileDialogRequest& request)
{
  CSaveFileDialog dialog(owner, request);
  using Kind = FileDialogRequest::Kind;
  switch (request.kind) {
  case Kind::Open:
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    break;
  case Kind::Save:
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.confirmOverwrite)
      dialog.setOption(QFileDialog::DontConfirmOverwrite);
    break;
  case Kind::Folder:
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    break;
  }
  if (!request.filters.isEmpty()) {
    dialog.setNameFilters(request.filters);
    if (request.filterIndex >= 0 && request.filterIndex < request.filters.size())
      dialog.selectNameFilter(request.filters[request.filterIndex]);
  }
  if (!request.defaultSuffix.isEmpty())
    dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.fileName.isEmpty())
    dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return FileDialogResult{dialog.selectedFiles().first(),
                          static_cast<int>(std::max<qsizetype>(0, request.filters.indexOf(dialog.selectedNameFilter())))};
}

}  // namespace quarn::shell
