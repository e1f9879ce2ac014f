/*
 * Turns a composed message and an account into one SMTP transfer through libcurl. Send obtains the
 * function table from Curl(), has the server text made into a URL and both addresses checked, and
 * only then creates a transfer handle, so bad input ends before any connection. The subject passes
 * through EncodedWord on its way into a header, while the checked addresses go in as they are. The
 * table and libcurl's global set-up are made once and shared by later sends.
 */
#include "ArchiveMail.h"

#include "gui/shell/startup/OEMInfo.h"

#include "platform/secrets/Secrets.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace quarn::panes {

namespace {

// A header value on one line: control characters (a line break would start a header of
// its own) become blanks.
QString HeaderText(const QString& text)
{
  QString out = text;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      c = QLatin1Char(' ');
  return out;
}

// A header value in RFC 2047 form when it is not plain ASCII.
QByteArray EncodedWord(const QString& text)
{
  // Cleaning comes before the ASCII test, because control characters are ASCII themselves and
  // would pass it unchanged into the header.
  const QString line = HeaderText(text);
  bool ascii = true;
  for (QChar c : line)
    ascii = ascii && c.unicode() < 0x80;
  if (ascii)
    return line.toLatin1();
  // Base64 of the UTF-8 bytes: "Ü" is C3 9C, so the value becomes =?UTF-8?B?w5w=?=.
  return "=?UTF-8?B?" + line.toUtf8().toBase64() + "?=";
}

// libcurl, and the TLS, Kerberos and LDAP libraries it brings, are loaded when the first
// mail goes out rather than at every start of the program.
struct CurlApi {
  // The libcurl names stand inside decltype only: they lend their types and leave no reference for
  // the linker, which would tie the program's start to the library.
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_mime_addpart) mime_addpart = nullptr;
  decltype(&curl_mime_data) mime_data = nullptr;
  decltype(&curl_mime_encoder) mime_encoder = nullptr;
  decltype(&curl_mime_filedata) mime_filedata = nullptr;
  decltype(&curl_mime_filename) mime_filename = nullptr;
  decltype(&curl_mime_free) mime_free = nullptr;
  decltype(&curl_mime_init) mime_init = nullptr;
  decltype(&curl_mime_type) mime_type = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename F>
bool Load(void* library, const char* name, F& function)
{
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Null when the library or one of its functions is missing.
const CurlApi* Curl()
{
  // Initialised once even when threads arrive together. A null result is kept as well: a libcurl
  // installed later is found only after a restart.
  static const CurlApi* const loaded = []() -> const CurlApi* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
      return nullptr;
    static CurlApi api;
    // The chain stops at the first function not found and the half-filled table is withheld, so a
    // caller with a non-null table may use every member unchecked.
    const bool complete =
        Load(library, "curl_easy_cleanup", api.easy_cleanup) && Load(library, "curl_easy_init", api.easy_init) &&
        Load(library, "curl_easy_perform", api.easy_perform) && Load(library, "curl_easy_setopt", api.easy_setopt) &&
        Load(library, "curl_easy_strerror", api.easy_strerror) && Load(library, "curl_global_init", api.global_init) &&
        Load(library, "curl_mime_addpart", api.mime_addpart) && Load(library, "curl_mime_data", api.mime_data) &&
        Load(library, "curl_mime_encoder", api.mime_encoder) &&
        Load(library, "curl_mime_filedata", api.mime_filedata) &&
        Load(library, "curl_mime_filename", api.mime_filename) && Load(library, "curl_mime_free", api.mime_free) &&
        Load(library, "curl_mime_init", api.mime_init) && Load(library, "curl_mime_type", api.mime_type) &&
        Load(library, "curl_slist_append", api.slist_append) &&
        Load(library, "curl_slist_free_all", api.slist_free_all);
    return complete ? &api : nullptr;
  }();
  return loaded;
}

// The pointer's type picks the overload. unique_ptr calls it for non-null pointers only, and those
// came from a loaded table, so Curl() is not tested here.
struct CurlDeleter {
  void operator()(CURL* curl) const { Curl()->easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { Curl()->mime_free(mime); }
  void operator()(curl_slist* list) const { Curl()->slist_free_all(list); }
};

}  // namespace

SmtpAccount::~SmtpAccount()
{
  // Must happen while the string still owns its buffer: its own destructor only frees the memory
  // and leaves the characters in it.
  quarn::platform::WipeSecret(password.data(), password.size());
}

QString ArchiveMailSender(const COEMInfo& oem)
{
  QString domain = QString::fromStdU16String(oem.WebAddress);
  if (domain.isEmpty())
    domain = QString::fromStdU16String(oem.CompanyName) + QStringLiteral(".com");
  else if (domain.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
    domain.remove(0, 4);
  QString address = QString::fromStdU16String(oem.ProductName) + QLatin1Char('@') + domain;
  // Covers the domain too: a product "Door Admin" becomes "Door_Admin", and a company "Some Firm"
  // without a web address gives "Some_Firm.com".
  address.replace(QLatin1Char(' '), QLatin1Char('_'));
  return address;
}

bool IsMailAddress(const QString& address)
{
  static const QRegularExpression pattern(QStringLiteral("^[^\\s<>()\\[\\]\",;:\\\\@]+@[^\\s<>()\\[\\]\",;:\\\\@]+$"));
  // Needed beside the pattern: \s covers only some control characters, and $ also matches before a
  // final line break, so an address ending in one would pass.
  for (QChar c : address)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      return false;
  return pattern.match(address).hasMatch();
}

QString SmtpServerUrl(const QString& server)
{
  static const QRegularExpression pattern(
      QStringLiteral("^(?:([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*)"
                     "|\\[([0-9A-Fa-f:.]+)\\])(?::(\\d{1,5}))?$"));
  const auto match = pattern.match(server.trimmed());
  if (!match.hasMatch())
    return {};
  const QString host = match.captured(1).isEmpty() ? QLatin1Char('[') + match.captured(2) + QLatin1Char(']')
                                                   : match.captured(1);
  int port = 25;
  if (match.hasCaptured(3) && !match.captured(3).isEmpty()) {
    // At most five digits reach this, so toInt cannot overflow; 0 and 70000 fit the pattern and
    // are refused by the range test.
    port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
      return {};
  }
  // Port 465 speaks TLS from the first byte; the others start plain and upgrade.
  const QString scheme = port == 465 ? QStringLiteral("smtps") : QStringLiteral("smtp");
  return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

bool CCurlMailSender::Send(const SmtpAccount& account, const MailMessage& message, QString* error)
{
  const auto fail = [error](const QString& reason) {
    if (error)
      *error = reason;
    return false;
  };
  const CurlApi* api = Curl();
  if (!api)
    return fail(QStringLiteral("no mail library (libcurl.so.4)"));
  static std::once_flag initialized;
  std::call_once(initialized, [api] { api->global_init(CURL_GLOBAL_DEFAULT); });
  const QString url = SmtpServerUrl(account.server);
  if (url.isEmpty())
    return fail(QStringLiteral("not a server name"));
  if (!IsMailAddress(message.from) || !IsMailAddress(message.to))
    return fail(QStringLiteral("not a mail address"));

  // Declared before the lists and the mime tree: locals are destroyed in reverse order, so the
  // handle that points to them goes last.
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init());
  if (!curl)
    return fail(QStringLiteral("no mail library"));
  CURL* c = curl.get();
  const QByteArray urlText = url.toUtf8();
  const QByteArray from = "<" + message.from.toUtf8() + ">";
  const QByteArray user = account.user.toUtf8();
  api->easy_setopt(c, CURLOPT_URL, urlText.constData());
  api->easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
  std::unique_ptr<curl_slist, CurlDeleter> recipients(
      api->slist_append(nullptr, ("<" + message.to.toUtf8() + ">").constData()));
  // Unlike the string options, the list is not copied by libcurl, so recipients must live until
  // the transfer is over.
  api->easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
  // This limit spans the whole transfer, connecting included: with the defaults, 10 seconds to
  // connect out of 120 in all.
  api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeoutMs));
  if (account.user.isEmpty()) {
    // No password is at stake, so a server without STARTTLS still gets the mail; with
    // CURLUSESSL_ALL below, the transfer fails instead.
    api->easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  } else {
    // Credentials never travel unprotected.
    api->easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    api->easy_setopt(c, CURLOPT_USERNAME, user.constData());
    api->easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const QByteArray& header :
       {QByteArray("Date: ") + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1(),
        QByteArray("From: ") + from, QByteArray("To: <") + message.to.toUtf8() + ">",
        QByteArray("Subject: ") + EncodedWord(message.subject)}) {
    curl_slist* list = api->slist_append(headers.get(), header.constData());
    if (!list)
      return fail(QStringLiteral("out of memory"));
    // From the second header on, slist_append returns the very pointer that headers holds. Without
    // the release, reset would free the list it has just been given.
    headers.release();
    headers.reset(list);
  }
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, CurlDeleter> mime(api->mime_init(c));
  curl_mimepart* text = api->mime_addpart(mime.get());
  const QByteArray body = message.body.toUtf8();
  api->mime_data(text, body.constData(), static_cast<size_t>(body.size()));
  api->mime_type(text, "text/plain; charset=UTF-8");
  api->mime_encoder(text, "quoted-printable");
  const QByteArray path = message.attachmentPath.toLocal8Bit();
  const QByteArray name = QFileInfo(message.attachmentPath).fileName().toUtf8();
  if (!message.attachmentPath.isEmpty() && QFileInfo(message.attachmentPath).isFile()) {
    curl_mimepart* file = api->mime_addpart(mime.get());
    // The file is only checked here and is read during easy_perform, so it must stay in place
    // until then.
    if (api->mime_filedata(file, path.constData()) != CURLE_OK)
      return fail(QStringLiteral("the archive cannot be read"));
    api->mime_filename(file, name.constData());
    api->mime_encoder(file, "base64");
  }
  api->easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  char reason[CURL_ERROR_SIZE] = {};
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
  const CURLcode result = api->easy_perform(c);
  // The buffer holds the more exact text but may stay empty, hence the general text for the result
  // code as a fallback.
  if (result != CURLE_OK)
    return fail(QString::fromUtf8(reason[0] ? reason : api->easy_strerror(result)));
  return true;
}

}  // namespace quarn::panes
