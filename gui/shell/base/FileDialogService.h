// The file dialogs, a service the program's code calls and tests replace.
#pragma once

#include "platform/base/Types.h"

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
  int filterIndex = 0;  // the filter selected at first
  QString directory;    // where the dialog starts
  QString fileName;     // the name proposed
  // Added to a saved name without a suffix when the chosen filter gives none ("xml"); a
  // filter with one suffix ("CSV files (*.csv)") gives its own (SavedFileName).
  QString defaultSuffix;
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

// The suffix a filter entry gives a saved name: its first pattern's without "*." ("csv"
// for "CSV files (*.csv)"); empty for a pattern that names none ("*", "*.*").
QString FilterSuffix(const QString& filter);

// The name a save goes to: the chosen path, and when its last part has no '.', the chosen
// filter's suffix added (the request's default suffix when the filter names none).
QString SavedFileName(const FileDialogRequest& request, const FileDialogResult& result);

// The file type (EFileType) an export takes from a file name, by the extension of its last
// part: ".csv" (any case) ftCSV, ".html" (any case) ftHTML, any other ftXML; 0 for a name
// without a '.', which is not saved.
DWORD ExportFileTypeOfName(const QString& fileName);

}  // namespace quarn::shell
