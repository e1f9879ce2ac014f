#include "DlgArchiveProgress.h"

#include "PaneTextIds.h"

#include "gui/controls/BusyBar.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BstrText.h"
#include "gui/shell/base/LocaleService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/SealedValue.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/DialogText.h"

#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace quarn::panes {

using namespace quarn::panes::text;
using quarn::shell::FromBstr;

namespace {

constexpr UINT kArchiveIcon = 262;            // language module icon, shared with the search dialog
constexpr UINT kArchiveProgressDialog = 452;  // "~cap_archiveprogress~"
constexpr int kEventFound = 0x624;            // a reader's search found an event

QString ReadText(CRegistry& key, const char16_t* name, bool* found = nullptr)
{
  std::vector<char16_t> buffer(kArchiveTextChars, u'\0');
  const bool ok = key.QueryString(name, buffer.data(), kArchiveTextChars) == ERROR_SUCCESS;
  if (found)
    *found = ok;
  return ok ? QString::fromUtf16(buffer.data()) : QString();
}

// What SendArchiveMail sends: nothing when mailing is not set up.
struct PreparedMail {
  SmtpAccount account;
  MailMessage message;
};

std::unique_ptr<PreparedMail> PrepareArchiveMail(const quarn::shell::AppContext& context, const QString& path)
{
  CRegistry key;
  QString address;
  QString server;
  auto mail = std::make_unique<PreparedMail>();
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS) {
    DWORD enabled = 1;
    if (key.QueryDWORD(kArchiveEmailEvents, enabled) == ERROR_SUCCESS && enabled != 1)
      return nullptr;
    bool hasAddress = false;
    bool hasServer = false;
    address = ReadText(key, kArchiveEmailAddress, &hasAddress);
    server = ReadText(key, kArchiveSmtpServer, &hasServer);
    if (!hasAddress || !hasServer)
      return nullptr;
    mail->account.user = ReadText(key, kArchiveSmtpUser);
    if (!mail->account.user.isEmpty())
      if (auto password = ReadSealedValue(key, kArchiveSmtpPassword)) {
        mail->account.password = *password;
        quarn::platform::WipeSecret(password->data(), password->size());
      }
  }
  if (address.isEmpty())
    return nullptr;
  const COEMInfo oem = context.oem ? *context.oem : COEMInfo();
  const std::u16string product = oem.ProductName;
  const QDateTime now = QDateTime::currentDateTime();
  const QString when = context.locale ? now.toString(context.locale->ShortDateFormat() + QLatin1Char(' ') +
                                                     context.locale->TimeFormat())
                                      : QLocale().toString(now, QLocale::ShortFormat);
  mail->account.server = server;
  mail->message.from = ArchiveMailSender(oem);
  mail->message.to = address;
  mail->message.body = quarn::shell::ResourceString(kMailBody, product);
  mail->message.subject = quarn::shell::ResourceString(kMailSubject, product, when.toStdU16String());
  mail->message.attachmentPath = path;
  return mail;
}

}  // namespace

namespace {

bool IsArchiveTarget(const QString& folder, const QString& name)
{
  return !folder.isEmpty() && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir() && !name.isEmpty() &&
         !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..");
}

// Copies source through a new private file of the folder, renamed into place as target.
bool CopyThroughFolder(const QByteArray& source, const QString& folder, const QByteArray& target)
{
  QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".ArchiveEvents-XXXXXX")));
  const int out = mkstemp(pattern.data());
  if (out < 0)
    return false;
  const int in = open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  bool copied = in >= 0;
  // The copy gets the file's own permissions, as a rename would keep them.
  struct stat status {};
  copied = copied && fstat(in, &status) == 0 && fchmod(out, status.st_mode & 0777) == 0;
  char buffer[65536];
  while (copied) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0)
      break;
    copied = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
  }
  if (in >= 0)
    close(in);
  copied = fsync(out) == 0 && copied;
  copied = close(out) == 0 && copied;
  if (!copied || std::rename(pattern.constData(), target.constData()) != 0) {
    unlink(pattern.constData());
    return false;
  }
  return true;
}

}  // namespace

bool MoveArchiveFile(const QString& file, const QString& folder, const QString& name)
{
  if (!IsArchiveTarget(folder, name))
    return false;
  const QByteArray source = QFile::encodeName(file);
  const QByteArray target = QFile::encodeName(QDir(folder).filePath(name));
  // rename replaces a file or a link of that name itself and never follows it.
  if (std::rename(source.constData(), target.constData()) == 0)
    return true;
  if (errno != EXDEV || !CopyThroughFolder(source, folder, target))
    return false;
  unlink(source.constData());
  return true;
}

bool CopyArchiveFile(const QString& file, const QString& folder, const QString& name)
{
  return IsArchiveTarget(folder, name) &&
         CopyThroughFolder(QFile::encodeName(file), folder, QFile::encodeName(QDir(folder).filePath(name)));
}

CDlgArchiveProgress::CDlgArchiveProgress(quarn::shell::AppContext& context, IMailSender* sender, QWidget* parent)
  : QDialog(parent), m_context(context), m_sender(sender)
{
  if (!m_sender) {
    m_ownSender = std::make_unique<CCurlMailSender>();
    m_sender = m_ownSender.get();
  }
  setWindowTitle(DialogText(kArchiveProgressDialog, 0));
  setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QGridLayout(this);
  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("102"));
  m_icon->setPixmap(DialogIconPixmap(this, kArchiveIcon, QStyle::SP_DriveHDIcon));
  layout->addWidget(m_icon, 0, 0, 5, 1, Qt::AlignTop);
  m_description = new QLabel(DialogText(kArchiveProgressDialog, 2901), this);
  m_description->setObjectName(QStringLiteral("2901"));
  m_description->setWordWrap(true);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("2903"));
  m_busy = new CBusyBar(false, this);
  m_busy->setObjectName(QStringLiteral("2900"));
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("2902"));
  m_lastEvent = new QLabel(this);
  m_lastEvent->setObjectName(QStringLiteral("2904"));
  for (QLabel* label : {m_status, m_count, m_lastEvent})
    label->setTextFormat(Qt::PlainText);
  m_lastEvent->setMinimumWidth(400);
  layout->addWidget(m_description, 0, 1);
  layout->addWidget(m_status, 1, 1);
  layout->addWidget(m_busy, 2, 1);
  layout->addWidget(m_count, 3, 1);
  layout->addWidget(m_lastEvent, 4, 1);
  layout->setColumnStretch(1, 1);
  m_count->setText(quarn::shell::ResourceString(kFound, static_cast<LONG>(0)));
}

CDlgArchiveProgress::~CDlgArchiveProgress()
{
  if (m_mailThread.joinable())
    m_mailThread.join();
  CDispEventMultipleImpl::UnadviseAll();
}

void CDlgArchiveProgress::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  if (!m_started)
    QTimer::singleShot(0, this, &CDlgArchiveProgress::StartArchive);
}

void CDlgArchiveProgress::closeEvent(QCloseEvent* event)
{
  event->ignore();
}

void CDlgArchiveProgress::reject() {}

void CDlgArchiveProgress::End(int result)
{
  if (m_ending)
    return;
  m_ending = true;
  m_busy->Stop();
  QMetaObject::invokeMethod(
      this, [this, result] { done(result); }, Qt::QueuedConnection);
}

void CDlgArchiveProgress::StartArchive()
{
  if (m_started)
    return;
  m_started = true;
  m_api = m_context.api;
  if (!m_api) {
    End(2);  // nothing can be archived
    return;
  }

  DWORD format = 1;
  DWORD eventTypes = 0;
  QString folder;
  CComVariant start(CurrentLocalDate() - 1.0, VT_DATE);
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS) {
    key.QueryDWORD(kArchiveFormat, format);
    folder = ReadText(key, kArchivePath);
    key.QueryDWORD(kArchiveEventTypes, eventTypes);
    bool stored = false;
    const QString last = ReadText(key, kArchiveLastSaveTime, &stored);
    if (stored) {
      const CComVariant text(last.toStdU16String());
      CComVariant date;
      if (SUCCEEDED(VariantChangeTypeEx(&date, &text, LOCALE_USER_DEFAULT, 0, VT_DATE)))
        start = date;
      else
        start = text;  // the API judges the text itself
    }
  }
  m_periodEnd = CurrentLocalDate();
  const QString stamp = DateToDateTime(m_periodEnd).toString(QStringLiteral("dd-MM-yyyy HH-mm"));
  const QString extension = format == 1   ? QStringLiteral(".xml")
                            : format == 8 ? QStringLiteral(".html")
                                          : QStringLiteral(".csv");
  const QString name = QStringLiteral("ArchiveEvents %1%2").arg(stamp, extension);

  // A folder of our own, so that no other account can put a file or a link in its place.
  QByteArray temp = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("quarn-archive-XXXXXX")));
  if (!mkdtemp(temp.data())) {
    CDispEventMultipleImpl::UnadviseAll();
    End(2);
    return;
  }
  m_tempFolder = QFile::decodeName(temp);
  m_tempPath = QDir(m_tempFolder).filePath(name);
  m_finalPath = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;

  Advise(m_api);
  m_running = true;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  const HRESULT hr = m_api->ArchiveEvents(CComBSTR(m_tempPath.toStdU16String().c_str()), static_cast<EFileType>(format),
                                          VARIANT_TRUE, start, CComVariant(m_periodEnd, VT_DATE),
                                          eventTypes == 1 ? aeoSecurityEventsOnly : aeoAllEvents, &succeeded);
  if (FAILED(hr))
    Finish(false);  // no end event comes: the archive ends here
}

HRESULT CDlgArchiveProgress::OnProcessStarted(EProcessType type, IDispatch*)
{
  if (type != ptArchivingEvents || !m_running)
    return S_OK;
  m_busy->Start();
  m_status->setText(quarn::shell::ResourceString(kStatusAll));
  return S_OK;
}

HRESULT CDlgArchiveProgress::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType, const VARIANT& info)
{
  if (type != ptArchivingEvents || !m_running || (subType & (sptSubProcessMask | sptItemMask)) != kEventFound)
    return S_OK;
  ++m_found;
  m_count->setText(quarn::shell::ResourceString(kFound, m_found));
  IUnknown* item = info.vt == VT_DISPATCH || info.vt == VT_UNKNOWN ? info.punkVal : nullptr;
  if (CComQIPtr<IEvent> event(item); event) {
    CComBSTR description;
    event->get_Description(&description);
    m_lastEvent->setText(quarn::shell::ResourceString(kFoundEvent, FromBstr(description).toStdU16String()));
  }
  return S_OK;
}

HRESULT CDlgArchiveProgress::OnProcessFinished(EProcessType type, IDispatch*, HRESULT result)
{
  if (type != ptArchivingEvents || !m_running)
    return S_OK;
  // Only a complete archive counts: a reader whose search failed leaves its events out.
  Finish(result == S_OK);
  return S_OK;
}

bool CDlgArchiveProgress::SendArchiveMail(const QString& path)
{
  auto mail = PrepareArchiveMail(m_context, path);
  return !mail || m_sender->Send(mail->account, mail->message, nullptr);
}

void CDlgArchiveProgress::Finish(bool archived)
{
  m_running = false;
  if (m_api)
    Unadvise(m_api);
  m_api.Release();
  m_busy->Stop();
  if (!archived) {
    Discard();  // a partial archive is no archive
    End(2);
    return;
  }
  std::shared_ptr<PreparedMail> mail = PrepareArchiveMail(m_context, m_tempPath);
  const bool hasFolder = !m_finalPath.isEmpty();
  if (hasFolder) {
    // The archive is kept before it is mailed: a file that cannot be kept is not mailed
    // either, and the next run covers its period again. With a mail to follow, a copy goes
    // into the folder and the private file is what the mail carries.
    const QString folder = QFileInfo(m_finalPath).path();
    const QString name = QFileInfo(m_finalPath).fileName();
    const bool kept = mail ? CopyArchiveFile(m_tempPath, folder, name) : MoveArchiveFile(m_tempPath, folder, name);
    if (!kept) {
      Discard();
      End(2);
      return;
    }
    StorePeriodEnd();
  }
  if (!mail) {
    Discard();
    if (!hasFolder)
      StorePeriodEnd();  // nothing is set up to receive the archive
    End(1);
    return;
  }
  // The mail goes on a thread of its own, so the dialog stays responsive meanwhile. Kept in
  // the folder, the archive is safe whatever the mail does; where the mail is its only
  // delivery, a mail that does not go fails the run and leaves the period to the next one.
  IMailSender* sender = m_sender;
  m_mailThread = std::thread([this, sender, mail, hasFolder] {
    const bool sent = sender->Send(mail->account, mail->message, nullptr);
    QMetaObject::invokeMethod(
        this,
        [this, sent, hasFolder] {
          if (m_mailThread.joinable())
            m_mailThread.join();
          Discard();
          if (!hasFolder && sent)
            StorePeriodEnd();
          End(hasFolder || sent ? 1 : 2);
        },
        Qt::QueuedConnection);
  });
}

void CDlgArchiveProgress::StorePeriodEnd()
{
  // The next archive starts where this one ended.
  CRegistry key;
  CComVariant text;
  const CComVariant end(m_periodEnd, VT_DATE);
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS &&
      SUCCEEDED(VariantChangeTypeEx(&text, &end, LOCALE_USER_DEFAULT, VARIANT_NOUSEROVERRIDE, VT_BSTR)))
    key.SetString(kArchiveLastSaveTime, text.bstrVal);
}

void CDlgArchiveProgress::Discard()
{
  // The private folder goes with whatever it still holds: a file that was not kept is
  // written again by the next run, which covers the same period.
  if (!m_tempFolder.isEmpty())
    QDir(m_tempFolder).removeRecursively();
}

}  // namespace quarn::panes
