#include "FindProgressDlg.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/startup/AppContext.h"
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

namespace {

constexpr UINT kIcon = 262;        // language module icon, shared with the archive dialog
constexpr UINT kDescription = 8854;   // "~msg_findprogress_description~" (%ld readers)
constexpr UINT kStatus = 8855;        // "~msg_findprogress_status~" (%s reader)
constexpr UINT kFound = 8856;         // "~msg_findprogress_found~" (%ld)
constexpr UINT kError = 8857;         // "~msg_findprogress_error~"
constexpr UINT kNoneFound = 8858;     // "~msg_findprogress_nonefound~" (%ld readers)
constexpr UINT kStatusAll = 8859;     // "~msg_findprogress_statusall~"
constexpr UINT kFoundEvent = 8853;    // "~msg_findprogress_foundevent~" (%s description)
constexpr UINT kNotAllSearched = 13052;  // some readers could not be searched
constexpr UINT kDialog = 415;

QString TextOf(BSTR text)
{
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

}  // namespace

CFindProgressDlg::CFindProgressDlg(quarn::shell::AppContext& context, const SearchCriteria& criteria, QWidget* parent)
    : QDialog(parent), m_context(context), m_criteria(criteria)
{
  setWindowTitle(DialogText(kDialog, 0));
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(this, kIcon, QStyle::SP_FileDialogContentsView));
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  m_description = new QLabel(this);
  m_status = new QLabel(this);
  m_busy = new CBusyBar(false, this);
  m_foundText = new QLabel(this);
  m_lastFound = new QLabel(this);
  m_lastFound->setTextFormat(Qt::PlainText);
  m_status->setTextFormat(Qt::PlainText);
  m_lastFound->setMinimumWidth(320);
  m_cancel = new QPushButton(DialogText(kDialog, 2), this);
  if (m_cancel->text().isEmpty())
    m_cancel->setText(tr("Cancel"));
  layout->addWidget(m_description, 0, 1);
  layout->addWidget(m_status, 1, 1);
  layout->addWidget(m_busy, 2, 1);
  layout->addWidget(m_foundText, 3, 1);
  layout->addWidget(m_lastFound, 4, 1);
  layout->addWidget(m_cancel, 5, 1, Qt::AlignRight);
  connect(m_cancel, &QPushButton::clicked, this, &CFindProgressDlg::reject);
  m_foundText->setText(quarn::shell::ResourceString(kFound, static_cast<LONG>(0)));
}

CFindProgressDlg::~CFindProgressDlg()
{
  CDispEventMultipleImpl::UnadviseAll();
}

void CFindProgressDlg::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  if (!m_started) {
    m_started = true;
    QTimer::singleShot(0, this, &CFindProgressDlg::StartSearch);
  }
}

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
  m_busy->Stop();
  m_searching = false;
  done(result);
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
  VARIANT_BOOL cleared = VARIANT_FALSE;
  m_context.api->ClearSearchResults(&cleared);
  VARIANT_BOOL started = VARIANT_FALSE;
  HRESULT hr = S_OK;
  LONG readers = 1;
  if (AllReaders()) {
    // The count a worker made (the main window's, before Find): counting here could wait
    // behind a transaction on a silent reader. Without one the readers are counted now.
    if (m_context.knownReaderCount >= 0)
      readers = m_context.knownReaderCount;
    else
      m_context.api->get_ReaderCount(&readers);
    m_description->setText(quarn::shell::ResourceString(kDescription, readers));
    Advise(m_context.api);
    m_searching = true;
    hr = m_context.api->Search(static_cast<ESearchFlags>(m_criteria.flags), m_criteria.user, m_criteria.range,
                               m_criteria.startDate, m_criteria.endDate, &started);
  } else {
    if (!m_context.currentReader || !m_context.currentReader->GetReader()) {
      End(2);
      ShowMessage(kNoneFound, 0, 0);
      return;
    }
    m_reader = m_context.currentReader->GetReader();
    m_description->setText(quarn::shell::ResourceString(kDescription, static_cast<LONG>(1)));
    Advise(m_reader);
    m_searching = true;
    hr = m_reader->Search(static_cast<ESearchFlags>(m_criteria.flags), m_criteria.user, m_criteria.range,
                          m_criteria.startDate, m_criteria.endDate, &started);
  }
  if (hr == S_FALSE) {
    CDispEventMultipleImpl::UnadviseAll();
    End(2);
    ShowMessage(kNoneFound, 0, readers);
    return;
  }
  if (FAILED(hr)) {
    CDispEventMultipleImpl::UnadviseAll();
    ShowMessage(kError, 1, 0);
    End(2);
    return;
  }
  if (m_searching)
    m_busy->Start();
}

HRESULT CFindProgressDlg::OnProcessStarted(EProcessType type, IDispatch*)
{
  if (type != ptSearching)
    return S_OK;
  if (AllReaders()) {
    m_status->setText(quarn::shell::ResourceString(kStatusAll));
  } else {
    CComBSTR name;
    if (m_reader)
      m_reader->get_Name(&name);
    m_status->setText(quarn::shell::ResourceString(kStatus, TextOf(name).toStdU16String()));
  }
  return S_OK;
}

HRESULT CFindProgressDlg::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType, const VARIANT& info)
{
  if (type != ptSearching || (subType & sptItemMask) != sptItemFound)
    return S_OK;
  const int process = subType & sptSubProcessMask;
  IUnknown* item = info.vt == VT_DISPATCH || info.vt == VT_UNKNOWN ? info.punkVal : nullptr;
  if (process == sptSearchingUsers) {
    ++m_found;
    m_foundText->setText(quarn::shell::ResourceString(kFound, m_found));
    CComQIPtr<IUser> user(item);
    CComBSTR text;
    if (user && (FAILED(user->get_Name(&text)) || text.Length() == 0)) {
      text.Empty();
      user->get_CardNumber(&text);
    }
    m_lastFound->setText(TextOf(text));
  } else if (process == sptSearchingEvents) {
    ++m_found;
    m_foundText->setText(quarn::shell::ResourceString(kFound, m_found));
    CComQIPtr<IEvent> event(item);
    CComBSTR description;
    if (event)
      event->get_Description(&description);
    m_lastFound->setText(quarn::shell::ResourceString(kFoundEvent, TextOf(description).toStdU16String()));
  }
  return S_OK;
}

HRESULT CFindProgressDlg::OnProcessFinished(EProcessType type, IDispatch*, HRESULT result)
{

  if (type != ptSearching || !m_searching)
    return S_OK;
  if (AllReaders()) {
    ESearchStatus status = ssReady;
    m_context.api->get_SearchStatus(&status);
    if (status != ssReady)
      return S_OK;  // a reader's search ended; the application's has not
    Unadvise(m_context.api);
    if (FAILED(result))
      ShowMessage(kError, 1, 0);
    else
      m_context.api->get_SearchResults(&m_results);
    // Some readers could not be searched (one in its boot loader, one that stopped
    // answering): what the others found is still shown, with a word that it is not all.
    if (result == S_FALSE && !m_cancelling) {
      LONG found = 0;
      if (m_results)
        m_results->get_Count(&found);
      ShowMessage(kNotAllSearched, 1, 0);
      End(found > 0 ? 1 : 2);
      return S_OK;
    }
  } else {
    if (m_reader)
      Unadvise(m_reader);
    if (FAILED(result))
      ShowMessage(kError, 1, 0);
    else if (m_reader)
      m_reader->get_SearchResults(&m_results);
    m_reader.Release();
  }
  End(result == S_OK ? 1 : 2);
  return S_OK;
}

void CFindProgressDlg::reject()
{
  if (m_searching) {
    ESearchStatus status = ssReady;
    if (AllReaders() && m_context.api && SUCCEEDED(m_context.api->get_SearchStatus(&status)) &&
        status == ssReadersBusy) {
      m_cancelling = true;
      m_context.api->CancelSearch();
      return;  // the finished event ends the dialog
    }
    if (!AllReaders() && m_reader && SUCCEEDED(m_reader->get_SearchStatus(&status)) && status == ssBusy) {
      m_cancelling = true;
      m_reader->CancelSearch();
      return;
    }
  }
  m_busy->Stop();
  m_searching = false;
  CDispEventMultipleImpl::UnadviseAll();
  QDialog::reject();
}

}  // namespace quarn::panes
