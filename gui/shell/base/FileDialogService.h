// The file dialogs, a service the program's code calls and tests replace.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace quarn::shell {

struct FileDialogRequest {
  enum class Kind { Open, Save, Folder };
  Kind kind = Kind::Open;
  QString title;
  // Qt filter entries such as "XML files (*.xml)"; see FilterListFromResource.
  QStringList filters;
  int filterIndex = 0;       // the filter selected at first
  QString directory;         // where the dialog starts
  QString fileName;          // the name proposed
  QString defaultSuffix;     // added to a saved name without one ("xml")
  bool confirmOverwrite = true;
};

struct FileDialogResult {
  QString path;
  int filterIndex = 0;  // the filter the user chose
};

class IFileDialogService {
public:
  virtual ~IFileDialogService() = default;
  // The path chosen, or nullopt when the user cancelled.
  virtual std::optional<FileDialogResult> Run(QWidget* owner, const FileDialogRequest& request) = 0;
};

// A filter text of the language module, items separated by '|' in pairs of name and
// patterns ("XML files|*.xml|All files|*.*|"), as Qt filter entries
// ("XML files (*.xml)"); patterns separated by ';' become blank-separated.
QStringList FilterListFromText(const QString& text);

}  // namespace quarn::shell
