#include "UsersExport.h"

namespace quarn::panes {

// Hook: the collection export is plugged in here.
HRESULT ExportUsersToFile(ICollection* users, const std::u16string& path, LONG fileType, LONG columns)
{
  (void)users;
  (void)path;
  (void)fileType;
  (void)columns;
  return E_NOTIMPL;
}

// Hook: the export's clipboard form is plugged in here.
QString UsersClipboardText(const std::vector<IUser*>& users)
{
  (void)users;
  return {};
}

}  // namespace quarn::panes
