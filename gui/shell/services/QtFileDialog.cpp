/*
 * Turns a file dialog request into a modal QFileDialog and returns the chosen path with the index
 * of its filter, or nothing when the operator cancels. An open or save request without a folder
 * starts in the one stored in the user's registry, provided it still exists, and an accepted
 * choice stores its folder for the next request. When a save is accepted, the suffix comes from
 * the filter selected at that moment.
 */
#include "QtFileDialog.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

#include <QFileDialog>
#include <QFileInfo>

#include <vector>

namespace quarn::shell {

namespace {

constexpr const char16_t* kLastFolderValue = u"LastFolder";

// Registry failures are ignored here: the operator's choice still stands, only its folder is not
// remembered.
void RememberFolder(const QString& file)
{
  const QString folder = QFileInfo(file).absolutePath();
  CRegistry key;
  if (!folder.isEmpty() &&
      key.Open(HKEY_CURRENT_USER, quarn::settings::kFileDialogKey, CRegistry::OpenCreate) == ERROR_SUCCESS)
    key.SetString(kLastFolderValue, reinterpret_cast<LPCWSTR>(folder.utf16()));
}

// A save dialog whose name typed without a suffix takes the chosen filter's: the suffix is
// fixed as the name is accepted, so that the overwrite question asks about the file saved.
class CSaveFileDialog : public QFileDialog {
public:
  CSaveFileDialog(QWidget* owner, const FileDialogRequest& request, const QString& directory)
    : QFileDialog(owner, request.title, directory), m_fallback(request.defaultSuffix)
  {
  }
  void accept() override
  {
    // The base accept() adds the default suffix and asks about overwriting, so the suffix must be
    // set first. A filter that gives none brings back the request's own, since an earlier attempt
    // may have left another filter's in place.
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

QString CQtFileDialog::LastFolder()
{
  CRegistry key;
  DWORD bytes = 0;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kFileDialogKey) != ERROR_SUCCESS ||
      key.QueryValueSize(kLastFolderValue, bytes) != ERROR_SUCCESS)
    return QString();
  // The size is in bytes: 20 bytes give 10 characters plus one zero element, which leaves room for
  // a terminator if the stored value has none.
  std::vector<char16_t> folder(bytes / sizeof(char16_t) + 1, u'\0');
  if (key.QueryString(kLastFolderValue, folder.data(), static_cast<DWORD>(folder.size())) != ERROR_SUCCESS)
    return QString();
  return QString::fromUtf16(folder.data());
}

std::optional<FileDialogResult> CQtFileDialog::Run(QWidget* owner, const FileDialogRequest& request)
{
  using Kind = FileDialogRequest::Kind;
  QString directory = request.directory;
  if (directory.isEmpty() && request.kind != Kind::Folder) {
    const QString last = LastFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
      directory = last;
  }
  CSaveFileDialog dialog(owner, request, directory);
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
    // An index outside the list leaves the dialog on the filter it picked itself.
    if (request.filterIndex >= 0 && request.filterIndex < request.filters.size())
      dialog.selectNameFilter(request.filters[request.filterIndex]);
  }
  if (!request.defaultSuffix.isEmpty())
    dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.fileName.isEmpty())
    dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  if (request.kind != Kind::Folder)
    RememberFolder(dialog.selectedFiles().first());
  // indexOf gives -1 when the selected filter is not in the request's list, or the list is empty;
  // the caller then gets 0, so 0 does not prove that the first filter was chosen.
  return FileDialogResult{
      dialog.selectedFiles().first(),
      static_cast<int>(std::max<qsizetype>(0, request.filters.indexOf(dialog.selectedNameFilter())))};
}

}  // namespace quarn::shell
