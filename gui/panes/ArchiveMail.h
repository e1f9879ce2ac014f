// The archive's settings (HKLM Software\Tarvelo\Quarn, values "AutoArchive_...") and its
// mail: the message composed from the OEM names and the language module's texts, sent over
// SMTP with libcurl.
//
// The mail account's password is kept sealed under the machine key
// ("AutoArchive_SMTPPassword", REG_BINARY) and is only ever sent over TLS: with a user name
// the connection must be protected (STARTTLS, or SMTPS on port 465), without one TLS is
// used whenever the server offers it.
#pragma once

#include <QString>

#include <string>

class COEMInfo;

namespace quarn::panes {

inline constexpr char16_t kArchiveFormat[] = u"AutoArchive_OutputFormat";
inline constexpr char16_t kArchivePath[] = u"AutoArchive_OutputPath";
inline constexpr char16_t kArchiveEventTypes[] = u"AutoArchive_EventTypes";
inline constexpr char16_t kArchiveLastSaveTime[] = u"AutoArchive_LastSaveTime";
inline constexpr char16_t kArchiveAccountName[] = u"AutoArchive_AccountName";
inline constexpr char16_t kArchiveAccountLevel[] = u"AutoArchive_AccountLevel";
inline constexpr char16_t kArchiveEmailEvents[] = u"AutoArchive_EmailEvents";
inline constexpr char16_t kArchiveEmailAddress[] = u"AutoArchive_EmailAddress";
inline constexpr char16_t kArchiveSmtpServer[] = u"AutoArchive_SMTPServer";
inline constexpr char16_t kArchiveSmtpUser[] = u"AutoArchive_SMTPUser";
inline constexpr char16_t kArchiveSmtpPassword[] = u"AutoArchive_SMTPPassword";
inline constexpr unsigned kArchiveTextChars = 2048;  // the texts' width, terminator included

struct MailMessage {
  QString from;
  QString to;
  QString subject;
  QString body;
  QString attachmentPath;  // empty or missing: no attachment
};

// The mail server and account; the password is wiped when the object goes.
struct SmtpAccount {
  SmtpAccount() = default;
  SmtpAccount(const SmtpAccount&) = delete;
  SmtpAccount& operator=(const SmtpAccount&) = delete;
  ~SmtpAccount();

  QString server;        // "host" or "host:port"
  QString user;          // empty: no authentication
  std::string password;  // UTF-8
};

class IMailSender {
public:
  virtual ~IMailSender() = default;
  // Sends the message; false with a reason in *error (never a secret) when it did not go.
  virtual bool Send(const SmtpAccount& account, const MailMessage& message, QString* error) = 0;
};

class CCurlMailSender : public IMailSender {
public:
  bool Send(const SmtpAccount& account, const MailMessage& message, QString* error) override;
  int connectTimeoutMs = 10000;
  int totalTimeoutMs = 120000;
};

// The sender's address: the product name, '@', the web address without a leading "www."
// (or the company name and ".com" without a web address), every blank as '_'.
QString ArchiveMailSender(const COEMInfo& oem);
// An address of one mailbox (local part '@' domain, no blanks, controls, brackets, quotes,
// commas or semicolons).
bool IsMailAddress(const QString& address);
// The URL of a server given as "host", "host:port" or "[v6 address]:port"; empty when the
// text is no server name (anything that could change the URL's scheme, path or account).
QString SmtpServerUrl(const QString& server);

}  // namespace quarn::panes
