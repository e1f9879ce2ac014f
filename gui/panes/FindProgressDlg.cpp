/*
 * Runs one search on the current reader or on all readers, shows each item as it is found, and
 * keeps the results for the caller. Calls that may wait for a reader run on a worker, one at a
 * time; what they return is applied to the dialog by a second function that the worker call hands
 * back. Finished reports and a cancel request are therefore noted first and taken up by RunNext
 * when the worker is free. The dialog ends through End with 1 or 2, or through Close as rejected.
 */
#include "FindProgressDlg.h"

#include "PaneTextIds.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BstrText.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/DialogText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace quarn::panes {

using namespace quarn::panes::text;
using quarn::shell::FromBstr;

namespace {

constexpr UINT kSearchIcon = 262;  // language module icon, shared with the archive dialog
constexpr UINT kFindProgressDialog = 415;

}  // namespace

CFindProgressDlg::CFindProgressDlg(quarn::shell::AppContext& context, const SearchCriteria& criteria, QWidget* parent)
  : QDialog(parent), m_context(context), m_criteria(criteria)
{
  setWindowTitle(DialogText(kFindProgressDialog, 0));
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(this, kSearchIcon, QStyle::SP_FileDialogContentsView));
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  m_description = new QLabel(this);
  m_status = new QLabel(this);
  m_busy = new CBusyBar(false, this);
  m_foundText = new QLabel(this);
  m_lastFound = new QLabel(this);
  // Found names and descriptions are data: as plain text, markup characters in them are shown and
  // not interpreted.
  m_lastFound->setTextFormat(Qt::PlainText);
  m_status->setTextFormat(Qt::PlainText);
  m_lastFound->setMinimumWidth(320);
  m_cancel = new QPushButton(DialogText(kFindProgressDialog, 2), this);
  if (m_cancel->text().isEmpty())
    m_cancel->setText(tr("Cancel"));
  layout->addWidget(m_description, 0, 1);
  layout->addWidget(m_status, 1, 1);
  layout->addWidget(m_busy, 2, 1);
  layout->addWidget(m_foundText, 3, 1);
  layout->addWidget(m_lastFound, 4, 1);
  layout->addWidget(m_cancel, 5, 1, Qt::AlignRight);
  // The button takes the same path as the Escape key, so both ask a running search to stop first.
  connect(m_cancel, &QPushButton::clicked, this, &CFindProgressDlg::reject);
  m_foundText->setText(quarn::shell::ResourceString(kFound, static_cast<LONG>(0)));
  m_call = std::make_unique<quarn::shell::CBackgroundCall>();
}

CFindProgressDlg::~CFindProgressDlg()
{
  // Done before anything else goes, so that no event reaches a dialog that is being destroyed.
  CDispEventMultipleImpl::UnadviseAll();
  // A worker still asking the API goes on without the dialog; its result is dropped.
  quarn::shell::CBackgroundCall::Leave(std::move(m_call));
}

void CFindProgressDlg::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  // A dialog can be shown more than once, but the search is started once. The zero timer lets the
  // show event finish first, as StartSearch may end the dialog at once.
  if (!m_started) {
    m_started = true;
    QTimer::singleShot(0, this, &CFindProgressDlg::StartSearch);
  }
}

// Icon 0 is information, any other value a warning. The number is used by the "none found" text
// alone. Without a message box service nothing is shown.
void CFindProgressDlg::ShowMessage(UINT textId, int icon, LONG number)
{
  if (!m_context.messageBox)
    return;
  const auto kind = icon == 0 ? quarn::shell::MessageIcon::Information : quarn::shell::MessageIcon::Warning;
  if (textId == kNoneFound)
    quarn::shell::ShowResourceMessage(*m_context.messageBox, this, textId, kind, quarn::shell::MessageButtons::Ok,
                                      number);
  else
    quarn::shell::ShowResourceMessage(*m_context.messageBox, this, textId, kind, quarn::shell::MessageButtons::Ok);
}

void CFindProgressDlg::End(int result)
{
  // The searching flag drops before done, so reports that still come in are ignored.
  m_busy->Stop();
  m_searching = false;
  done(result);
}

bool CFindProgressDlg::IsWaitingForReaders() const
{
  return m_call && m_call->IsRunning();
}

void CFindProgressDlg::StartSearch()
{
  if (m_searching || m_finished)
    return;
  m_started = true;
  m_finished = true;  // one search per dialog
  if (!m_context.api) {
    End(2);
    return;
  }
  CComPtr<IApplication> api = m_context.api;
  CComPtr<IProximityReader> reader;
  // With all readers a negative count means that nobody has counted them yet; the description then
  // waits for Started. A single reader is always a count of 1.
  const bool all = AllReaders();
  // The count a worker made (the main window's, before Find); without one the worker counts.
  const LONG known = all ? m_context.knownReaderCount : 1;
  if (all) {
    if (known >= 0)
      m_description->setText(quarn::shell::ResourceString(kFindDescription, known));
    // Events are connected before Search is called, so the first reports are not missed.
    Advise(m_context.api);
  } else {
    if (!m_context.currentReader || !m_context.currentReader->GetReader()) {
      End(2);
      ShowMessage(kNoneFound, 0, 0);
      return;
    }
    m_reader = m_context.currentReader->GetReader();
    m_readerName = m_context.currentReader->GetName();
    reader = m_reader;
    m_description->setText(quarn::shell::ResourceString(kFindDescription, static_cast<LONG>(1)));
    Advise(m_reader);
  }
  m_searching = true;
  m_busy->Start();
  // The worker gets its own copies of the criteria and the interface pointers, since it may
  // outlast the dialog. Its body must not touch members; that is left to the function it returns.
  const SearchCriteria criteria = m_criteria;
  m_call->Start([this, api, reader, criteria, all, known]() -> quarn::shell::CBackgroundCall::Done {
    VARIANT_BOOL cleared = VARIANT_FALSE;
    // Results of an earlier search are dropped before the new one begins.
    api->ClearSearchResults(&cleared);
    LONG readers = known;
    if (readers < 0) {
      // The number shown if the count cannot be read.
      readers = 1;
      api->get_ReaderCount(&readers);
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    const auto flags = static_cast<ESearchFlags>(criteria.flags);
    const HRESULT hr = all ? api->Search(flags, criteria.user, criteria.range, criteria.startDate, criteria.endDate,
                                         &ok)
                           : reader->Search(flags, criteria.user, criteria.range, criteria.startDate, criteria.endDate,
                                            &ok);
    return [this, hr, readers, describe = known < 0] { Started(hr, readers, describe); };
  });
}

void CFindProgressDlg::Started(HRESULT hr, LONG readers, bool describe)
{
  if (describe)
    m_description->setText(quarn::shell::ResourceString(kFindDescription, readers));
  // With S_FALSE no search is under way and no finished report is waited for, so the dialog ends
  // here.
  if (hr == S_FALSE) {
    CDispEventMultipleImpl::UnadviseAll();
    End(2);
    ShowMessage(kNoneFound, 0, readers);
    return;
  }
  if (FAILED(hr)) {
    CDispEventMultipleImpl::UnadviseAll();
    ShowMessage(kFindError, 1, 0);
    End(2);
    return;
  }
  // A search may finish while the Search call is still running on the worker. Its report, or a
  // cancel pressed meanwhile, was put aside and is taken up now.
  RunNext();
}

HRESULT CFindProgressDlg::OnProcessStarted(EProcessType type, IDispatch*)
{
  if (type != ptSearching)
    return S_OK;
  // The name the program keeps: the API would ask a reader without a name each time.
  m_status->setText(AllReaders() ? quarn::shell::ResourceString(kStatusAll)
                                 : quarn::shell::ResourceString(kFindStatus, m_readerName));
  return S_OK;
}

HRESULT CFindProgressDlg::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType, const VARIANT& info)
{
  // The sub type packs two values: one mask tells what happened, the other which kind of search it
  // was. Only found items are counted.
  if (type != ptSearching || (subType & sptItemMask) != sptItemFound)
    return S_OK;
  const int process = subType & sptSubProcessMask;
  // A borrowed pointer; the query below takes its own reference and yields null if the item is of
  // another kind.
  IUnknown* item = info.vt == VT_DISPATCH || info.vt == VT_UNKNOWN ? info.punkVal : nullptr;
  if (process == sptSearchingUsers) {
    ++m_found;
    m_foundText->setText(quarn::shell::ResourceString(kFound, m_found));
    CComQIPtr<IUser> user(item);
    CComBSTR text;
    // A user without a readable name is shown by card number.
    if (user && (FAILED(user->get_Name(&text)) || text.Length() == 0)) {
      text.Empty();
      user->get_CardNumber(&text);
    }
    m_lastFound->setText(FromBstr(text));
  } else if (process == sptSearchingEvents) {
    ++m_found;
    m_foundText->setText(quarn::shell::ResourceString(kFound, m_found));
    CComQIPtr<IEvent> event(item);
    CComBSTR description;
    if (event)
      event->get_Description(&description);
    m_lastFound->setText(quarn::shell::ResourceString(kFoundEvent, FromBstr(description).toStdU16String()));
  }
  return S_OK;
}

HRESULT CFindProgressDlg::OnProcessFinished(EProcessType type, IDispatch*, HRESULT result)
{
  if (type != ptSearching || !m_searching)
    return S_OK;
  // Whether the search as a whole is over, and its results, are asked on the worker.
  m_ends.push_back(result);
  RunNext();
  return S_OK;
}

// Starts the next piece of worker work, if any. It does nothing while a call is running, so each
// function that follows a call must come back here or end the dialog. Finished reports go before a
// cancel request, as a search that is over needs no cancelling.
void CFindProgressDlg::RunNext()
{
  if (m_call->IsRunning() || !m_searching)
    return;
  const bool all = AllReaders();
  CComPtr<IApplication> api = m_context.api;
  CComPtr<IProximityReader> reader = m_reader;
  if (!m_ends.empty()) {
    const HRESULT result = m_ends.front();
    m_ends.pop_front();
    m_call->Start([this, api, reader, all, result]() -> quarn::shell::CBackgroundCall::Done {
      bool ready = true;
      CComPtr<ICollection> results;
      LONG found = 0;
      if (all) {
        // The initial value stands if the status cannot be read, so a failed query counts as ready
        // and the dialog does not wait forever. If two reports meet a busy application and the
        // third finds it ready, the first two lead back to RunNext and the third ends the dialog.
        ESearchStatus status = ssReady;
        api->get_SearchStatus(&status);
        ready = status == ssReady;  // else a reader's search ended; the application's has not
        if (ready && SUCCEEDED(result))
          api->get_SearchResults(&results);
      } else if (reader && SUCCEEDED(result)) {
        reader->get_SearchResults(&results);
      }
      if (results)
        results->get_Count(&found);
      // The count was read on the worker as well, so Finished makes no further call for it.
      return [this, result, ready, results, found] { Finished(result, ready, results, found); };
    });
    return;
  }
  if (m_rejecting) {
    m_call->Start([this, api, reader, all]() -> quarn::shell::CBackgroundCall::Done {
      ESearchStatus status = ssReady;
      bool cancelled = false;
      // The application and a single reader report a running search with different status values.
      // A status that cannot be read counts as not running, and the dialog then closes at once.
      if (all && api && SUCCEEDED(api->get_SearchStatus(&status)) && status == ssReadersBusy) {
        api->CancelSearch();
        cancelled = true;
      } else if (!all && reader && SUCCEEDED(reader->get_SearchStatus(&status)) && status == ssBusy) {
        reader->CancelSearch();
        cancelled = true;
      }
      return [this, cancelled] {
        // The request has been dealt with, but m_cancelling stays set, so another press of Cancel
        // does not ask again.
        m_rejecting = false;
        if (!cancelled)
          Close();  // nothing to wait for
        else
          RunNext();  // the finished report ends the dialog
      };
    });
  }
}

void CFindProgressDlg::Finished(HRESULT result, bool ready, const CComPtr<ICollection>& results, LONG found)
{
  if (!m_searching)
    return;
  // Goes on with the next waiting report or a pending cancel; with neither, the dialog waits for
  // the next event.
  if (!ready) {
    RunNext();
    return;
  }
  m_ends.clear();
  m_rejecting = false;
  if (AllReaders()) {
    Unadvise(m_context.api);
    // Results are kept for any success code, S_FALSE included, even where the dialog then ends
    // with 2.
    if (FAILED(result))
      ShowMessage(kFindError, 1, 0);
    else
      m_results = results;
    // Some readers could not be searched (one in its boot loader, one that stopped
    // answering): what the others found is still shown, with a word that it is not all.
    if (result == S_FALSE && !m_cancelling) {
      // A partial search still ends with 1 if it found something: 3 items give 1, none gives 2.
      // After a cancel this message is left out, since the operator knows the search is
      // incomplete.
      ShowMessage(kNotAllSearched, 1, 0);
      End(m_results && found > 0 ? 1 : 2);
      return;
    }
  } else {
    if (m_reader)
      Unadvise(m_reader);
    if (FAILED(result))
      ShowMessage(kFindError, 1, 0);
    else
      m_results = results;
    m_reader.Release();
  }
  // S_FALSE is a success code but not S_OK, so a cancelled or incomplete search that gets here
  // ends with 2.
  End(result == S_OK ? 1 : 2);
}

void CFindProgressDlg::Close()
{
  m_busy->Stop();
  m_searching = false;
  m_ends.clear();
  CDispEventMultipleImpl::UnadviseAll();
  // The base version is called by name; this class's own reject would come back to Close.
  QDialog::reject();
}

// Closes at once when no search is running, which includes the time before the timer has started
// it.
void CFindProgressDlg::reject()
{
  if (!m_searching) {
    Close();
    return;
  }
  // A running search is asked to stop; its finished report ends the dialog. Whether it runs
  // is asked on the worker: until then the dialog counts as cancelling.
  if (m_rejecting || m_cancelling)
    return;
  m_cancelling = true;
  m_rejecting = true;
  // If the worker is busy this call does nothing yet; the request stays set and is taken up when
  // the running call is done.
  RunNext();
}

}  // namespace quarn::panes
