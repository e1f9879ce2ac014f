/*
 * Builds the configuration wizard's sheet, runs it, and implements its start, account, networks,
 * time-scheme and finish pages together with the message and reader-logon helpers of the pages'
 * base. The pages exchange values through one store held by the sheet, each with the choices of
 * earlier pages or earlier runs at hand. On activation a page either stays and returns 0 or
 * returns the number of the page to go to instead, which is how simple and unattended runs pass
 * pages by. Flags noted at that moment, such as "ShowAccountPage", later steer Back past the
 * skipped ones. Slow work (hashing, reader logons) goes to a worker and comes back through a
 * callback, with a blocking path for when no worker starts.
 */
#include "ConfigWizard.h"

#include "ConfigFileSystemPages.h"
#include "ConfigFirmwarePages.h"
#include "DialogText.h"
#include "PageDiscovery.h"
#include "PageUploadProgress.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/PasswordWork.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;
using namespace config_wizard;

namespace {

constexpr const char16_t* kConfigKey = CWizardValueStore::kConfigurationKey;
constexpr const char16_t* kProgramKey = u"Software\\Tarvelo\\Quarn";
constexpr const char16_t* kNetworksKey = u"Software\\Tarvelo\\Quarn\\Networks";

constexpr UINT kTextExitConfirmation = 4035;
constexpr UINT kTextCannotSave = 8005;
constexpr UINT kTextNoAccountName = 8006;
constexpr UINT kTextNoLevel = 8007;
constexpr UINT kTextUsageNew = 8010;
constexpr UINT kTextNoPassword = 8011;
constexpr UINT kTextDifferentPasswords = 8012;
constexpr UINT kTextStoringAccount = 13311;
constexpr UINT kTextNoNetworks = 8502;
constexpr UINT kTitleAccount = 10000;
constexpr UINT kSubTitleAccount = 10001;
constexpr UINT kTitleNetworks = 10009;
constexpr UINT kSubTitleNetworks = 10010;
constexpr UINT kTextFinishTimeSchemes = 10011;
constexpr UINT kTextFinishNoTimeSchemes = 10012;
constexpr UINT kTitleTimeSchemes = 10037;
constexpr UINT kSubTitleTimeSchemes = 10038;
constexpr UINT kTextFirstTime = 10048;
constexpr UINT kTextNormal = 10049;

// Bitmaps of the language module.
constexpr UINT kBitmapNetworks = 207;
constexpr UINT kBitmapHeader = 210;
constexpr UINT kBitmapWatermark = 227;

// Limits the name and both password boxes alike.
constexpr int kMaxAccountChars = 24;
constexpr int kMinPasswordChars = 5;
constexpr int kDefaultBaudrate = 19200;

// A missing key, a missing value and a failed read all give 0, the same as a stored 0. Both
// settings read this way are written so that 0 is the stricter case: short passwords refused, the
// fast rate not offered.
DWORD ReadDword(HKEY root, const char16_t* key, const char16_t* name)
{
  CRegistry registry;
  DWORD value = 0;
  if (registry.Open(root, key) != ERROR_SUCCESS || registry.QueryDWORD(name, value) != ERROR_SUCCESS)
    return 0;
  return value;
}

// The exterior pages' title: "Verdana Bold" at 12 points.
QLabel* MakeExteriorTitle(QWidget* page, UINT dialogId, UINT controlId)
{
  auto* title = new QLabel(DialogText(dialogId, controlId), page);
  title->setObjectName(QStringLiteral("titleText"));
  QFont font(QStringLiteral("Verdana"), 12);
  font.setBold(true);
  title->setFont(font);
  title->setWordWrap(true);
  return title;
}

QLabel* MakeText(QWidget* page, const char* name)
{
  auto* label = new QLabel(page);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// True for the NoAccounts state alone. Whatever else the listing reports counts as not empty, so
// the account page is then passed by.
bool IsAccountStoreEmpty()
{
  std::vector<std::u16string> names;
  return ListLogonAccounts(names) == AccountStoreState::NoAccounts;
}

namespace {

// Walks a COM collection and hands over the items that offer the Item interface; others are passed
// over silently. The walk ends at the first result other than S_OK, so the end of the collection
// and an error look the same to the caller. The collection must not be null; both callers check
// that. An object is held just for the call, so fn must take its own reference to keep it.
template <class Item>
void ForEachObject(ICollection* collection, const std::function<void(Item*)>& fn)
{
  CComVariant item;
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    // The smart pointer holds its own reference, so the variant can be emptied before fn runs. It
    // has to be empty for get_NextItem, which writes over it without releasing what it held.
    CComQIPtr<Item> object(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    item.Clear();
    if (object)
      fn(object);
  }
}

}  // namespace

// False means that the API gave no list at all; an empty list still returns true. The networks
// page depends on the difference: without a list it must not touch the stored networks.
bool ForEachNetwork(IApplication* api, const std::function<void(IReaderNetwork*)>& fn)
{
  CComPtr<ICollection> networks;
  if (!api || api->get_ReaderNetworks(&networks) != S_OK || !networks)
    return false;
  ForEachObject<IReaderNetwork>(networks, fn);
  return true;
}

// A null collection counts as an empty one.
void ForEachReader(ICollection* readers, const std::function<void(IProximityReader*)>& fn)
{
  if (readers)
    ForEachObject<IProximityReader>(readers, fn);
}

// Writes the text as a warning to the Windows event log. When the log can't be opened the notice
// is dropped, since an unattended run has nobody to tell.
void LogUnattendedNotice(const QString& text)
{
  HANDLE log = RegisterEventSourceW(nullptr, u"Quarn");
  if (!log)
    return;
  // Kept in a named variable because the array below holds just a pointer into it, which must stay
  // valid until ReportEventW returns.
  const std::u16string line = text.toStdU16String();
  LPCWSTR strings[] = {line.c_str()};
  ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

// --- the sheet ------------------------------------------------------------------------

CConfigurationWizard::CConfigurationWizard(quarn::shell::AppContext& context, bool showSimple, bool unattended,
                                           bool confirmCancel, QWidget* parent)
  : CPropertySheetEx(parent),
    m_context(context),
    m_unattended(unattended),
    m_confirmCancel(confirmCancel)
{
  setObjectName(QStringLiteral("configurationWizard"));
  // Set before the pages are added, so that both values are already in the store when a page is
  // constructed with it.
  m_store.SetValue(u"ShowSimpleWizard", CComVariant(showSimple));
  m_store.SetValue(u"RunUnattended", CComVariant(unattended));
  // An unattended run presses its own buttons on a window nobody sees.
  setAttribute(Qt::WA_DontShowOnScreen, unattended);
  setWindowTitle(ResourceString(10052));

  if (QPixmap watermark = LoadBitmapResource(kBitmapWatermark); !watermark.isNull())
    SetWatermark(watermark);
  if (QPixmap header = LoadBitmapResource(kBitmapHeader); !header.isNull())
    SetHeaderBitmap(header);

  // The size of the pages with the most text; the sheet grows when a page needs more.
  resize(fontMetrics().averageCharWidth() * 92, fontMetrics().lineSpacing() * 27);

  AddPage(new CWizPageConfigStart(context, &m_store));
  AddPage(new CWizPageConfigAccount(context, &m_store));
  AddPage(new CWizPageConfigNetworks(context, &m_store));
  AddPage(new CWizPageConfigReaders(context, &m_store));
  AddPage(new CWizPageConfigTimeSchemes(context, &m_store));
  AddPage(new CWizPageConfigSelectFirmware(context, &m_store));
  // Every selected reader is uploaded (no minimum version); then the file-system pages.
  AddPage(new CPageUploadProgress(context, &m_store, kSelectFileSystemPage, -1, true, 10052));
  AddPage(new CWizPageConfigSelectFileSystem(context, &m_store));
  AddPage(new CWizPageConfigFileSystem(context, &m_store));
  AddPage(new CWizPageConfigUpdateSchemes(context, &m_store));
  AddPage(new CWizPageConfigFinish(context, &m_store));
}

CConfigurationWizard::~CConfigurationWizard() = default;

void CConfigurationWizard::reject()
{
  // A page at work has closing disabled and refuses the cancel before any question.
  if (!IsCloseEnabled())
    return;
  // The question needs an attended run, m_confirmCancel and a message box; without one of them the
  // wizard closes unasked. No and Cancel both keep it open.
  if (m_confirmCancel && !m_unattended && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, this, kTextExitConfirmation, MessageIcon::Question,
                          MessageButtons::YesNoCancel) != MessageAnswer::Yes)
    return;
  CPropertySheetEx::reject();
}

// Records the outcome that RunConfigurationWizard looks at before the dialog's own result.
void CConfigurationWizard::OnCancel()
{
  // "AdvancedMode" stays as the time-scheme page left it: the question was offered.
  m_outcome = kOutcomeCancelled;
}

// Blocks until the wizard is closed and returns kOutcomeCancelled after a cancel, 1 when it was
// accepted and 0 for another ending.
int RunConfigurationWizard(quarn::shell::AppContext& context, QWidget* owner, bool showSimple, bool unattended,
                           bool confirmCancel)
{
  CConfigurationWizard wizard(context, showSimple, unattended, confirmCancel, owner);
  const int result = wizard.exec();
  // Tested before the dialog result, which by itself tells a cancel from no other ending that
  // isn't Accepted.
  if (wizard.Outcome() == CConfigurationWizard::kOutcomeCancelled)
    return CConfigurationWizard::kOutcomeCancelled;
  return result == QDialog::Accepted ? 1 : 0;
}

// --- the pages' base ------------------------------------------------------------------

CConfigPageBase::CConfigPageBase(int dialogId, quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(dialogId, store), m_context(context)
{
  setWindowTitle(DialogText(static_cast<UINT>(dialogId), 0));
}

bool CConfigPageBase::ConfigInitialized() const
{
  return ConfigBool(u"ConfigInitialized");
}

// No current account passes as installer too. PrepareLogOn treats the same absence the other way:
// it skips the reader logon.
bool CConfigPageBase::InstallerLogon() const
{
  const auto& account = m_context.currentAccount;
  return !account || account->GetLevel() >= LOGON_LEVEL_INSTALLER;
}

void CConfigPageBase::EnableSheetClose(bool enable)
{
  if (GetSheet())
    GetSheet()->EnableClose(enable);
}

// An unattended run gets no dialog: the text goes to the event log, a plain notice is answered Ok
// and a question No. A caller's No branch must therefore suit a run that nobody watches. Without a
// message box the answer is Cancel, even where Ok was the one button asked for.
MessageAnswer CConfigPageBase::Message(UINT textId, const QString& text, MessageButtons buttons, MessageIcon icon)
{
  if (Unattended()) {
    LogUnattendedNotice(text);
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  }
  if (!m_context.messageBox)
    return MessageAnswer::Cancel;
  return m_context.messageBox->Show(this, textId, text, icon, buttons);
}

// First of three steps of a reader logon. It collects on the page's thread what RunLogOn needs, so
// that the worker doesn't have to reach into the record or the context; FinishLogOn then puts the
// result into the record. The record is kept as a plain pointer and must outlive all three steps.
CConfigPageBase::ReaderLogon CConfigPageBase::PrepareLogOn(CReaderInfo& record, LONG level, bool allowDialog) const
{
  ReaderLogon logon;
  logon.record = &record;
  logon.reader = record.GetReader();
  logon.level = level;
  logon.allowDialog = allowDialog;
  const auto& account = m_context.currentAccount;
  // Without an account or an API object there is nothing to try, and both later steps return at
  // once.
  logon.skip = !account || !logon.reader;
  // The readers' factory code is tried only by an account with installer rights.
  logon.tryFactoryCode = account && MayTryFactoryCode(account.get());
  logon.factoryCode = GetDefaultReaderAccessCode();
  logon.context.level = level;
  logon.context.synchronizeClock = m_context.options && m_context.options->SynchronizeClock;
  logon.context.launcher = m_context.launcher;
  logon.context.owner = const_cast<CConfigPageBase*>(this);
  // The request is made from the context, so the fields above have to be filled in first.
  logon.request = PrepareReaderLogon(record, logon.context);
  return logon;
}

// The step that talks to the reader and may wait on the line. It touches neither widgets nor the
// record, which lets it run on a worker. It tries in order: a logon that already stands, the
// factory code where allowed, then the prepared request.
CConfigPageBase::ReaderLogonOutcome CConfigPageBase::RunLogOn(const ReaderLogon& logon)
{
  ReaderLogonOutcome outcome;
  IProximityReader* reader = logon.reader;
  if (logon.skip)
    return outcome;
  // A reader already logged on stays so: a refused code would log it off.
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  if (SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE) {
    outcome.alreadyOn = true;
    return outcome;
  }
  if (logon.tryFactoryCode) {
    VARIANT_BOOL accepted = VARIANT_FALSE;
    // The call can succeed while the code is refused, so both the result and the accepted flag
    // count. A refusal falls through to the prepared request.
    if (SUCCEEDED(reader->Logon(static_cast<ELogonLevel>(logon.level), logon.factoryCode, VARIANT_TRUE, &accepted)) &&
        accepted == VARIANT_TRUE) {
      outcome.factoryCodeAccepted = true;
      // Done here and not in FinishLogOn, because setting the clock is a reader command too and
      // belongs on the worker.
      if (logon.context.synchronizeClock)
        SynchronizeReaderClock(reader);
      return outcome;
    }
  }
  outcome.readout = RunReaderLogon(logon.request);
  return outcome;
}

// Last step, on the page's thread, since it changes the record and may open a dialog. A skipped
// logon and one that already stood leave the record as it is.
void CConfigPageBase::FinishLogOn(const ReaderLogon& logon, const ReaderLogonOutcome& outcome)
{
  if (logon.skip || outcome.alreadyOn)
    return;
  CReaderInfo& record = *logon.record;
  if (outcome.factoryCodeAccepted) {
    // The accepted factory code becomes the record's stored password for this level.
    record.SetPassword(logon.level, logon.factoryCode);
    record.Save();
    return;
  }
  const bool dialog = logon.allowDialog && !Unattended();
  // FinishReaderLogon stands first so that it runs in every case; the other conditions decide just
  // about the notice. A failure is logged when the caller allowed a dialog but the unattended run
  // could not show it. With allowDialog false a failure stays silent here.
  if (!FinishReaderLogon(record, outcome.readout, dialog, logon.context) && logon.allowDialog && Unattended())
    LogUnattendedNotice(ResourceString(8901, record.GetName()));
}

// All three steps on the calling thread, which blocks while the reader answers. LogOnEach falls
// back to it when no worker starts.
void CConfigPageBase::LogOnReader(CReaderInfo& record, LONG level, bool allowDialog)
{
  const ReaderLogon logon = PrepareLogOn(record, level, allowDialog);
  FinishLogOn(logon, RunLogOn(logon));
}

// Runs the middle step on the worker and the last one, followed by then, back on the page's
// thread. When it returns false, then has not been called and the caller has to carry on by
// itself. The page and the record must stay alive until the callback has run.
bool CConfigPageBase::StartLogOnReader(quarn::shell::CBackgroundCall& call, CReaderInfo& record, LONG level,
                                       bool allowDialog, std::function<void()> then)
{
  const ReaderLogon logon = PrepareLogOn(record, level, allowDialog);
  return call.Start([this, logon, then = std::move(then)]() -> quarn::shell::CBackgroundCall::Done {
    const ReaderLogonOutcome outcome = RunLogOn(logon);
    return [this, logon, outcome, then] {
      FinishLogOn(logon, outcome);
      then();
    };
  });
}

// Logs the readers on one after the other, each round starting the next from its callback. then
// runs once at the end, whether or not the logons succeeded, and at once for an empty list. The
// call is captured by reference and must outlive the whole chain.
void CConfigPageBase::LogOnEach(quarn::shell::CBackgroundCall& call, std::vector<CReaderInfo*> records, LONG level,
                                bool allowDialog, std::function<void()> then)
{
  if (records.empty()) {
    then();
    return;
  }
  CReaderInfo* first = records.front();
  records.erase(records.begin());
  // Copies the list after the first record was taken out, so the chain gets shorter with each
  // round. With A, B and C the first round logs on A and carries B and C; after C the list is
  // empty and the next round just calls then.
  auto rest = [this, &call, records, level, allowDialog, then] { LogOnEach(call, records, level, allowDialog, then); };
  if (StartLogOnReader(call, *first, level, allowDialog, rest))
    return;
  LogOnReader(*first, level, allowDialog);  // no worker could be made
  rest();
}

// --- start page -----------------------------------------------------------------------

CWizPageConfigStart::CWizPageConfigStart(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kStartPage, context, store)
{
  SetExterior(true);
}

void CWizPageConfigStart::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeExteriorTitle(this, kStartPage, 3106));
  layout->addSpacing(fontMetrics().height());
  // Left empty here, since the text depends on whether the configuration was ever completed and is
  // chosen on each activation.
  m_explanation = MakeText(this, "explanationText");
  layout->addWidget(m_explanation);
  layout->addStretch();
}

int CWizPageConfigStart::OnSetActive()
{
  // A completed configuration lets simple and unattended runs pass this page by. A simple run that
  // was never completed still sees it, with the first-time text.
  if (ConfigInitialized() && (SimpleRun() || Unattended()))
    return kAccountPage;
  if (Unattended()) {
    // The configuration was never completed: an unattended run does not wait for it.
    LogUnattendedNotice(ResourceString(kTextFirstTime));
    // The run ends as a cancelled one. Returning 0 keeps this page in place until the posted
    // button is handled, so no later page is entered.
    if (GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
    return 0;
  }
  m_explanation->setText(ResourceString(ConfigInitialized() ? kTextNormal : kTextFirstTime));
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}

// --- account page ---------------------------------------------------------------------

CWizPageConfigAccount::CWizPageConfigAccount(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kAccountPage, context, store)
{
  SetHeaderTitle(ResourceString(kTitleAccount));
  SetHeaderSubTitle(ResourceString(kSubTitleAccount));
}

CWizPageConfigAccount::~CWizPageConfigAccount() = default;

void CWizPageConfigAccount::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  const std::u16string product = m_context.oem ? m_context.oem->ProductName : std::u16string();
  auto* usage = MakeText(this, "usageText");
  usage->setText(ResourceString(kTextUsageNew, product));
  layout->addWidget(usage);
  layout->addSpacing(fontMetrics().height() / 2);

  auto makeEdit = [this](const char* name, bool masked) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kMaxAccountChars);
    if (masked)
      edit->setEchoMode(QLineEdit::Password);
    return edit;
  };
  m_name = makeEdit("nameEdit", false);
  m_password = makeEdit("passwordEdit", true);
  m_confirm = makeEdit("confirmEdit", true);
  m_installer = new QCheckBox(DialogText(kAccountPage, 3113), this);
  m_installer->setObjectName(QStringLiteral("installerLevel"));
  m_user = new QCheckBox(DialogText(kAccountPage, 3112), this);
  m_user->setObjectName(QStringLiteral("userLevel"));
  // The first account always logs on at the installer level.
  m_installer->setChecked(true);
  m_installer->setEnabled(false);
  m_user->setChecked(true);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(DialogText(kAccountPage, 3108), m_name);
  form->addRow(DialogText(kAccountPage, 3109), m_password);
  form->addRow(DialogText(kAccountPage, 3110), m_confirm);
  auto* levels = new QVBoxLayout;
  levels->addWidget(m_installer);
  levels->addWidget(m_user);
  form->addRow(DialogText(kAccountPage, 3111), levels);
  layout->addLayout(form);
  m_storing = MakeText(this, "storingText");
  m_storing->setText(ResourceString(kTextStoringAccount));
  m_storing->hide();
  layout->addWidget(m_storing);
  layout->addStretch();
  m_name->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
}

int CWizPageConfigAccount::OnSetActive()
{
  if (Unattended() || !IsAccountStoreEmpty()) {
    // The networks page reads this flag on Back, to return to the start page when this one was
    // skipped.
    SetBool(u"ShowAccountPage", false);
    return kNetworksPage;
  }
  SetBool(u"ShowAccountPage", true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  return 0;
}

// Shows the reason and then puts the cursor where the input has to change; the focus is set last
// because the message box takes it while open. The caller still has to return -1 to keep the page.
void CWizPageConfigAccount::Refuse(UINT textId, QWidget* focus)
{
  Message(textId, ResourceString(textId), MessageButtons::Ok);
  if (focus)
    focus->setFocus();
}

// Passes through here twice for one account. The first Next checks the input, starts the hashing
// and returns -1 to stay; once the account is stored, the callback sets m_stored and presses Next
// again, and that second pass returns 0 at the top.
int CWizPageConfigAccount::OnWizardNext()
{
  if (m_stored) {
    // Reset at once, so that a later Next on this page checks its input again.
    m_stored = false;  // the work stored the account and pressed Next
    return 0;
  }
  if (m_hash && m_hash->IsRunning())
    return -1;  // a second Next while the password is hashed
  const QString name = m_name->text();
  const QString password = m_password->text();
  if (name.isEmpty()) {
    Refuse(kTextNoAccountName, m_name);
    return -1;
  }
  // A value other than 0 lifts the length rule as a whole, not just for an empty password: with it
  // "abc" passes, without it five characters are needed.
  if (ReadDword(HKEY_LOCAL_MACHINE, kProgramKey, u"AllowEmptyPasswords") == 0 && password.size() < kMinPasswordChars) {
    Refuse(kTextNoPassword, m_password);
    return -1;
  }
  if (password != m_confirm->text()) {
    Refuse(kTextDifferentPasswords, m_password);
    return -1;
  }
  if (!m_user->isChecked() && !m_installer->isChecked()) {
    Refuse(kTextNoLevel, nullptr);
    return -1;
  }
  CLogonAccount account;
  // The administrator right is added whatever the boxes say; with both ticked the account gets all
  // three.
  const DWORD rights = (m_user->isChecked() ? LOGON_RIGHT_USER : 0) |
                       (m_installer->isChecked() ? LOGON_RIGHT_INSTALLER : 0) | LOGON_RIGHT_ADMINISTRATOR;
  account.SetRights(rights);
  if (!account.SetName(name.toStdU16String())) {
    Refuse(kTextCannotSave, nullptr);
    return -1;
  }
  // The password is hashed on a worker (a few hundred milliseconds): the sheet waits with
  // its buttons disabled, then the account is stored and Next pressed again.
  if (!m_hash)
    m_hash = std::make_unique<quarn::shell::CPasswordWork>(GetSheet(), m_storing);
  const bool started = m_hash->SetPassword(account, password.toStdU16String(), false,
                                           [this](CLogonAccount& made, bool hashed) {
                                             // Closing is allowed again before the result is
                                             // looked at, so a failed save leaves a page that can
                                             // be corrected or cancelled.
                                             EnableSheetClose(true);
                                             if (!Store(made, hashed))
                                               return;
                                             m_stored = true;
                                             GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
                                           });
  // No worker: the password is hashed right here and the result returned directly, with no second
  // Next. The argument is evaluated before Store's body, so the account already holds its hash
  // when it is saved.
  if (!started)
    return Store(account, account.SetPassword(password.toStdU16String(), false)) ? 0 : -1;
  // Until the callback turns closing on again the sheet refuses a cancel, so the page the callback
  // refers to isn't closed under it.
  EnableSheetClose(false);
  return -1;
}

bool CWizPageConfigAccount::Store(CLogonAccount& made, bool hashed)
{
  // An account whose password was not hashed is not saved at all.
  if (!hashed || !made.Save()) {
    Refuse(kTextCannotSave, nullptr);
    return false;
  }
  // The typed passwords are not kept once the account holds their hash.
  m_password->clear();
  m_confirm->clear();
  // The new account becomes the current one at installer level. The later pages need that:
  // PrepareLogOn skips the readers while there is no current account.
  auto account = std::make_shared<CLogonAccount>(made);
  account->SetLevel(LOGON_LEVEL_INSTALLER);
  m_context.currentAccount = std::move(account);
  return true;
}

// --- networks page --------------------------------------------------------------------

CWizPageConfigNetworks::CWizPageConfigNetworks(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kNetworksPage, context, store)
{
  SetHeaderTitle(ResourceString(kTitleNetworks));
  SetHeaderSubTitle(ResourceString(kSubTitleNetworks));
}

CWizPageConfigNetworks::~CWizPageConfigNetworks() = default;

void CWizPageConfigNetworks::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  auto* listLabel = new QLabel(DialogText(kNetworksPage, 3114), this);
  layout->addWidget(listLabel);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("networkList"));
  m_list->setIconSize(QSize(16, 16));
  listLabel->setBuddy(m_list);
  layout->addWidget(m_list, 1);

  m_speed = new QComboBox(this);
  m_speed->setObjectName(QStringLiteral("speedBox"));
  QList<int> rates{9600, 19200};
  if (ReadDword(HKEY_CURRENT_USER, kProgramKey, u"AllowFastBaudrate") != 0)
    rates.append(38400);
  for (int rate : rates)
    m_speed->addItem(QString::number(rate), rate);
  const int stored = HasConfig(u"Baudrate") ? ConfigInt(u"Baudrate") : kDefaultBaudrate;
  // A stored rate that the box doesn't offer falls back to 19200, for example 38400 after
  // "AllowFastBaudrate" was taken away.
  const int index = m_speed->findData(stored);
  m_speed->setCurrentIndex(index >= 0 ? index : m_speed->findData(kDefaultBaudrate));
  auto* speedRow = new QHBoxLayout;
  auto* speedLabel = new QLabel(DialogText(kNetworksPage, 3117), this);
  speedLabel->setBuddy(m_speed);
  speedRow->addWidget(speedLabel);
  speedRow->addWidget(m_speed);
  speedRow->addStretch();
  layout->addLayout(speedRow);
}

// Rebuilds the list from the API's networks and returns how many of them had no stored settings,
// or -1 when the API gave no list. With three ports of which one is stored it returns 2. A network
// whose port number can't be read is left out of the list and the count.
int CWizPageConfigNetworks::Fill()
{
  m_list->clear();
  m_networks.clear();
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kBitmapNetworks, 16);
  int added = 0;
  const bool listed = ForEachNetwork(m_context.api, [&](IReaderNetwork* network) {
    SHORT port = 0;
    if (FAILED(network->get_PortNumber(&port)))
      return;
    auto info = std::make_unique<CNetworkInfo>();
    // A failed load marks the network as new; it is listed and later saved like the others.
    if (!info->Load(port))
      ++added;
    auto* row = new QListWidgetItem(QStringLiteral("%1 (COM%2)").arg(QString::fromStdU16String(info->name)).arg(port));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(info->scan ? Qt::Checked : Qt::Unchecked);
    if (images.size() > 1)
      row->setIcon(images[1]);
    // The row and its m_networks entry are added together because Save pairs them by index.
    // Sorting or filtering the list would write one network's tick into another's settings.
    m_list->addItem(row);
    m_networks.push_back(std::move(info));
  });
  m_listed = listed;
  if (!listed) {
    Message(kTextNoNetworks, ResourceString(kTextNoNetworks), MessageButtons::Ok);
    return -1;
  }
  if (m_list->count() > 0)
    m_list->setCurrentRow(0);
  return added;
}

void CWizPageConfigNetworks::Save()
{
  // The stored networks are those the API lists; an unattended run forgets none, and a fill
  // that had no list from the API knows nothing to store.
  if (!m_listed)
    return;
  if (!Unattended()) {
    CRegistry program;
    // Dropping the whole key is what removes ports that are no longer listed; the loop below
    // writes the listed ones anew.
    if (program.Open(HKEY_LOCAL_MACHINE, kProgramKey) == ERROR_SUCCESS)
      program.DeleteKey(u"Networks");
  }
  // One rate from the configuration applies to all networks, so whoever changes it must store it
  // before calling Save.
  const int rate = ConfigInt(u"Baudrate");
  for (int row = 0; row < m_list->count(); ++row) {
    CNetworkInfo& info = *m_networks[static_cast<size_t>(row)];
    info.scan = m_list->item(row)->checkState() == Qt::Checked;
    info.baudRate = rate;
    info.Save();
  }
}

int CWizPageConfigNetworks::OnSetActive()
{
  // Fill has to come before Save: it loads the stored settings that Save, having deleted the key,
  // writes back.
  const int added = Fill();
  Save();
  if (Unattended()) {
    if (!HasConfig(u"Baudrate"))
      StoreInt(u"Baudrate", kDefaultBaudrate);
    // A missing list gives -1 and was already reported in Fill, so it isn't logged a second time.
    if (added > 0)
      LogUnattendedNotice(ResourceString(kSubTitleNetworks));
    return kReadersPage;
  }
  // Passed by just when nothing needs an answer: one new network is enough to show the page, and
  // so is the -1 of a missing list or a rate never chosen.
  if (ConfigInitialized() && SimpleRun() && added == 0 && HasConfig(u"Baudrate"))
    return kReadersPage;
  PostWizardButtons(SimpleRun() ? CPropertySheetEx::PSWIZB_NEXT
                                : CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}

int CWizPageConfigNetworks::OnWizardBack()
{
  return GetBool(u"ShowAccountPage") ? kAccountPage : kStartPage;
}

int CWizPageConfigNetworks::OnWizardNext()
{
  const QVariant rate = m_speed->currentData();
  // Stored ahead of Save, which takes the networks' rate from the configuration and not from the
  // box.
  StoreInt(u"Baudrate", rate.isValid() ? rate.toInt() : kDefaultBaudrate, kConfigKey);
  Save();
  return 0;
}

// --- time-scheme page -----------------------------------------------------------------

CWizPageConfigTimeSchemes::CWizPageConfigTimeSchemes(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kTimeSchemesPage, context, store)
{
  SetHeaderTitle(ResourceString(kTitleTimeSchemes));
  SetHeaderSubTitle(ResourceString(kSubTitleTimeSchemes));
}

void CWizPageConfigTimeSchemes::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  auto* explanation = MakeText(this, "explanationText");
  explanation->setText(DialogText(kTimeSchemesPage, 3046));
  layout->addWidget(explanation);
  layout->addSpacing(fontMetrics().height() / 2);
  m_yes = new QRadioButton(DialogText(kTimeSchemesPage, 3047), this);
  m_yes->setObjectName(QStringLiteral("useTimeSchemes"));
  m_no = new QRadioButton(DialogText(kTimeSchemesPage, 3048), this);
  m_no->setObjectName(QStringLiteral("noTimeSchemes"));
  layout->addWidget(m_yes);
  layout->addWidget(m_no);
  layout->addStretch();
  // With no choice stored yet, time schemes are proposed.
  const bool use = !HasConfig(u"UseTimeSchemes") || ConfigBool(u"UseTimeSchemes");
  (use ? m_yes : m_no)->setChecked(true);
}

int CWizPageConfigTimeSchemes::OnSetActive()
{
  // Read before the next line sets it to 1, or the page would take itself as offered already on
  // its first run. First run: 0 is read, 1 is stored and the page is shown. A later simple run
  // reads 1 and may skip the page, provided no new readers were found and a choice is stored.
  const bool offeredBefore = ConfigBool(u"AdvancedMode");
  StoreInt(u"AdvancedMode", 1, kConfigKey);
  if (offeredBefore && ConfigInitialized() && SimpleRun() && !GetBool(u"NewReadersFound") &&
      HasConfig(u"UseTimeSchemes")) {
    // The finish page reads this on Back, to choose between this page and the readers page.
    SetBool(u"ShowTimeSchemePages", false);
    return kSelectFirmwarePage;
  }
  SetBool(u"ShowTimeSchemePages", true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  EnableSheetClose(true);
  return 0;
}

int CWizPageConfigTimeSchemes::OnWizardNext()
{
  SetBool(u"UseTimeSchemes", m_yes->isChecked(), kConfigKey);
  return 0;
}

// --- finish page ----------------------------------------------------------------------

CWizPageConfigFinish::CWizPageConfigFinish(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kFinishPage, context, store)
{
  SetExterior(true);
}

void CWizPageConfigFinish::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeExteriorTitle(this, kFinishPage, 3121));
  layout->addSpacing(fontMetrics().height());
  m_text = MakeText(this, "finishText");
  layout->addWidget(m_text);
  layout->addStretch();
}

int CWizPageConfigFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_FINISH);
  m_text->setText(ResourceString(ConfigBool(u"UseTimeSchemes") ? kTextFinishTimeSchemes : kTextFinishNoTimeSchemes));
  return 0;
}

// Relies on the Show flags set during this run. With the firmware and time-scheme flags set and
// the two others not, Back leads to the firmware selection, not to the upload progress page.
int CWizPageConfigFinish::OnWizardBack()
{
  // Takes Finish away again, since the page returned to is not the last one.
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  // The last page that was shown, searching backwards.
  if (GetBool(u"ShowUpdateSchemesPage"))
    return kUpdateSchemesPage;
  if (GetBool(u"ShowFileSystemPages"))
    return kFileSystemPage;
  if (GetBool(u"ShowFirmwarePages"))
    return kSelectFirmwarePage;
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}

int CWizPageConfigFinish::OnWizardFinish()
{
  m_context.useTimeSchemes = ConfigBool(u"UseTimeSchemes");
  // Stored nowhere else on these pages, so a first run cancelled earlier still counts as not
  // completed: the start page comes up again, and an unattended run ends there.
  StoreInt(u"ConfigInitialized", 1, kConfigKey);
  return 0;
}
