/*
 * Builds the configuration sheet, runs it modally and turns its end into one of three results. The
 * constructor puts the form of the run into the value store and then adds the pages, which all get
 * the same store and so share their answers through it. Cancelling goes through reject, which may
 * refuse or ask first; an accepted cancel is remembered in the outcome, and that outcome takes
 * precedence over the dialog's own result. The free functions walk the API's collections and write
 * event log notices.
 */
#include "ConfigWizard.h"

#include "gui/wizards/WizardTextIds.h"

#include "WizPageConfigAccount.h"
#include "WizPageConfigFileSystem.h"
#include "WizPageConfigFinish.h"
#include "WizPageConfigNetworks.h"
#include "WizPageConfigReaders.h"
#include "WizPageConfigSelectFileSystem.h"
#include "WizPageConfigSelectFirmware.h"
#include "WizPageConfigStart.h"
#include "WizPageConfigTimeSchemes.h"
#include "WizPageConfigUpdateSchemes.h"
#include "gui/wizards/PageUploadProgress.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/eventlog/EventLog.h"
#include "gui/shell/base/MessageBoxService.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComVariant.h"

#include <QPixmap>
#include <QDialog>

#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;
using namespace config_wizard;

namespace {

constexpr UINT kBitmapHeader = 210;
constexpr UINT kBitmapWatermark = 227;

}  // namespace

bool IsAccountStoreEmpty()
{
  std::vector<std::u16string> names;
  return ListLogonAccounts(names) == AccountStoreState::NoAccounts;
}

namespace {

// Walks a collection through its first/next calls. The walk ends at the first answer other than
// S_OK, so a failure halfway looks the same as the end. Items that are not dispatch objects, or do
// not support Item, are passed over without ending it.
template <class Item>
void ForEachObject(ICollection* collection, const std::function<void(Item*)>& fn)
{
  CComVariant item;
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    CComQIPtr<Item> object(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    item.Clear();
    if (object)
      fn(object);
  }
}

}  // namespace

// False tells only that the networks could not be had. A collection without networks still gives
// true, with fn never called.
bool ForEachNetwork(IApplication* api, const std::function<void(IReaderNetwork*)>& fn)
{
  CComPtr<ICollection> networks;
  if (!api || api->get_ReaderNetworks(&networks) != S_OK || !networks)
    return false;
  ForEachObject<IReaderNetwork>(networks, fn);
  return true;
}

// A null collection counts as an empty one, so callers need no check of their own.
void ForEachReader(ICollection* readers, const std::function<void(IProximityReader*)>& fn)
{
  if (readers)
    ForEachObject<IProximityReader>(readers, fn);
}

// The notice is lost without a word when the event source cannot be opened; the run goes on, as
// nothing depends on it.
void LogUnattendedNotice(const QString& text)
{
  HANDLE log = RegisterEventSourceW(nullptr, u"Quarn");
  if (!log)
    return;
  // The string needs a name of its own: the array below holds only a pointer into it, which must
  // stay valid until the event is reported.
  const std::u16string line = text.toStdU16String();
  LPCWSTR strings[] = {line.c_str()};
  ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

// --- the sheet ------------------------------------------------------------------------

CConfigurationWizard::CConfigurationWizard(quarn::shell::AppContext& context, bool showSimple, bool unattended,
                                           bool confirmCancel, QWidget* parent)
  : CPropertySheetEx(parent), m_context(context), m_unattended(unattended), m_confirmCancel(confirmCancel)
{
  setObjectName(QStringLiteral("configurationWizard"));
  // Both flags go into the store before any page is made, since the pages learn the form of the
  // run from there and not from the constructor's arguments.
  m_store.SetValue(u"ShowSimpleWizard", CComVariant(showSimple));
  m_store.SetValue(u"RunUnattended", CComVariant(unattended));
  // An unattended run presses its own buttons on a window nobody sees.
  setAttribute(Qt::WA_DontShowOnScreen, unattended);
  setWindowTitle(ResourceString(kConfigCaption));

  if (QPixmap watermark = LoadBitmapResource(kBitmapWatermark); !watermark.isNull())
    SetWatermark(watermark);
  if (QPixmap header = LoadBitmapResource(kBitmapHeader); !header.isNull())
    SetHeaderBitmap(header);

  // The size of the pages with the most text; the sheet grows when a page needs more.
  resize(fontMetrics().averageCharWidth() * 92, fontMetrics().lineSpacing() * 27);

  // The order here is the order of the run. A page can still leave it by answering its activation
  // with another page's id, as the account page does to go straight to the networks.
  AddPage(new CWizPageConfigStart(context, &m_store));
  AddPage(new CWizPageConfigAccount(context, &m_store));
  AddPage(new CWizPageConfigNetworks(context, &m_store));
  AddPage(new CWizPageConfigReaders(context, &m_store));
  AddPage(new CWizPageConfigTimeSchemes(context, &m_store));
  AddPage(new CWizPageConfigSelectFirmware(context, &m_store));
  // Every selected reader is uploaded (no minimum version); then the file-system pages. The
  // finish page lists no upload results: a failed upload is told on the page itself.
  AddPage(new CPageUploadProgress(context, &m_store, kSelectFileSystemPage, -1, true, kConfigCaption,
                                  CPageUploadProgress::AfterFailure::Stay));
  AddPage(new CWizPageConfigSelectFileSystem(context, &m_store));
  AddPage(new CWizPageConfigFileSystem(context, &m_store));
  AddPage(new CWizPageConfigUpdateSchemes(context, &m_store));
  AddPage(new CWizPageConfigFinish(context, &m_store));
}

CConfigurationWizard::~CConfigurationWizard() = default;

// The question is asked only when confirmation was wanted, the run is attended and there is a
// message service; otherwise the cancel is accepted at once. With the question, No and Cancel both
// keep the wizard open.
void CConfigurationWizard::reject()
{
  // A page at work has closing disabled and refuses the cancel before any question.
  if (!IsCloseEnabled())
    return;
  if (m_confirmCancel && !m_unattended && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, this, kConfigExitQuestion, MessageIcon::Question,
                          MessageButtons::YesNoCancel) != MessageAnswer::Yes)
    return;
  CPropertySheetEx::reject();
}

void CConfigurationWizard::OnCancel()
{
  // "AdvancedMode" stays as the time-scheme page left it: the question was offered.
  m_outcome = kOutcomeCancelled;
}

int RunConfigurationWizard(quarn::shell::AppContext& context, QWidget* owner, bool showSimple, bool unattended,
                           bool confirmCancel)
{
  CConfigurationWizard wizard(context, showSimple, unattended, confirmCancel, owner);
  const int result = wizard.exec();
  // The outcome is looked at first, so a cancelled run gives 2 whatever the dialog returned.
  // Without a cancel, an accepted dialog gives 1 and another ending gives 0.
  if (wizard.Outcome() == CConfigurationWizard::kOutcomeCancelled)
    return CConfigurationWizard::kOutcomeCancelled;
  return result == QDialog::Accepted ? 1 : 0;
}
