// Place-holder of the reader view until its navigation is built: no locations, no pane.
#include "ReaderView.h"

namespace quarn::shell {

CReaderViewAdvanced::CReaderViewAdvanced(AppContext&, const CPaneTable&, QWidget*, QWidget* parent)
  : QWidget(parent)
{
}
CReaderViewAdvanced::~CReaderViewAdvanced() = default;
bool CReaderViewAdvanced::Refresh(bool, bool) { return true; }
bool CReaderViewAdvanced::SelectLocation(int) { return false; }
void CReaderViewAdvanced::SetViewMode(int) {}
int CReaderViewAdvanced::ViewMode() const { return 1; }
bool CReaderViewAdvanced::AddNewTimeSchemeItem(int) { return true; }
bool CReaderViewAdvanced::CanNavigate(int) const { return false; }
bool CReaderViewAdvanced::Navigate(int) { return true; }
int CReaderViewAdvanced::GetCurrentView(int* extra) const
{
  if (extra)
    *extra = -1;
  return 0;
}
bool CReaderViewAdvanced::SelectView(int, int) { return true; }
CPaneBase* CReaderViewAdvanced::ActivePane() const { return nullptr; }
std::vector<CReaderInfo*> CReaderViewAdvanced::ListedReaders() const { return {}; }

}  // namespace quarn::shell
