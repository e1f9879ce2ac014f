// The event archive: the progress dialog on two simulated readers writes the file into the
// archive folder and mails it; a failing reader fails the archive, which then claims
// nothing. The mail: its sender and server checks, and the message as an SMTP server on
// the loopback address receives it.
#include "OptionsFixture.h"
#include "QR9Message.h"

#include "gui/panes/ArchiveMail.h"
#include "gui/panes/DlgArchiveProgress.h"

#include "gui/shell/base/ShellHelpers.h"
#include "platform/eventlog/EventLog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

using quarn::panes::CDlgArchiveProgress;
using quarn::panes::MailMessage;
using quarn::panes::SmtpAccount;
using quarn::test::ReaderSeconds;

constexpr SHORT kPort = 3;

// Keeps what it was asked to send, the attachment's bytes as they were at that moment;
// with fail set, the message does not go.
struct RecordingSender : quarn::panes::IMailSender {
  bool fail = false;
  std::vector<MailMessage> sent;
  std::vector<QByteArray> attachments;
  QString server;
  QString user;
  std::string password;
  // Reads the attachment during the call, since the tests look at it after the run, when the
  // temporary folder is expected to be gone. A send that is told to fail is recorded too, so sent
  // counts attempts and not deliveries.
  bool Send(const SmtpAccount& account, const MailMessage& message, QString*) override
  {
    sent.push_back(message);
    QFile file(message.attachmentPath);
    attachments.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>"));
    server = account.server;
    user = account.user;
    password = account.password;
    return !fail;
  }
};

// SetUp gives two logged-on readers one recent event and one from 2020 each. A test then writes
// its registry settings, calls RunArchive and checks the members that call filled, together with
// the folder, the mail and the registry.
class Archive : public quarn::test::OptionsTest {
protected:
  void SetUp() override
  {
    OptionsTest::SetUp();
    bus = &AddBus(kPort, {1, 2});
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    // The date comes from hourAgo and not from today: a run at 00:30 needs an event at 23:30 of
    // the day before. Seconds are dropped below, so at 14:30:45 the event is stamped 13:30:00.
    const QDate d = hourAgo.date();
    for (BYTE a : {1, 2}) {
      SetUpReader(*bus, a, 5000 + a, a == 1 ? "Front Door" : "Back Door");
      bus->Update(a, [&](quarn::sim::CSimReader& r) {
        r.parameters.SetValue(nvpSoftwareConfiguration, scAdvanced);
        r.parameters.SetValue(nvpCurrentFileSystem, 6);
        r.events.Add(quarn::sim::SimEventLog::Plain(
            ReaderSeconds(d.year(), d.month(), d.day(), hourAgo.time().hour(), hourAgo.time().minute()), 7));
        r.events.Add(quarn::sim::SimEventLog::Plain(ReaderSeconds(2020, 1, 1), 8));  // long archived
      });
    }
    context.api = Connect({kPort});
    for (SHORT a : {1, 2})
      LogOn(Reader(kPort, a));
    folder = QString::fromStdString((m_root / "archive").string());
    // The folder has to exist before a run, as an output path that is missing fails the archive.
    QDir().mkpath(folder);
  }

  // Shows the dialog without blocking and pumps events until it hides itself. The tests expect 1
  // for an archive that was delivered and 2 for one that failed. What they check later is copied
  // into members, because the dialog is destroyed on return.
  int RunArchive()
  {
    CDlgArchiveProgress dialog(context, &mail);
    dialog.show();
    // An ASSERT would not compile here, since it returns without a value and this method returns
    // an int. After a timeout the copies below are still made and the test is marked as failed.
    EXPECT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }));
    found = dialog.FoundCount();
    tempPath = dialog.TemporaryPath();
    countText = dialog.CountLabel()->text();
    return dialog.result();
  }
  // The reader answers nothing from now on.
  void SilenceForGood(BYTE address)
  {
    quarn::sim::SimFault silence;
    silence.kind = quarn::sim::SimFault::Silence;
    // The negative count keeps the silence from running out. The test with the single lost answer
    // leaves count at its default instead.
    silence.count = -1;
    bus->InjectFault(address, silence);
  }
  // The API's event-log entry of a failed archive.
  static bool FailureLogged(quarn::platform::ScopedEventLogCapture& log)
  {
    // The capture has to be constructed before the run whose entries are wanted. An entry without
    // strings is skipped before its first string is read.
    for (const auto& entry : log.Entries())
      if (entry.type == EVENTLOG_ERROR_TYPE && !entry.strings.empty() &&
          entry.strings[0].find(u"Failure while archiving") != std::u16string::npos)
        return true;
    return false;
  }
  // Hidden files are listed as well, so a leftover with a leading dot would also upset the
  // expected file counts.
  QStringList ArchiveFiles() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
  // Gives an empty array for a file that cannot be opened, so checks for expected text then fail
  // rather than crash.
  static QByteArray Content(const QString& path)
  {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  quarn::sim::CSimBus* bus = nullptr;
  // Handed to the dialog of each run by address, so messages add up over several runs until a test
  // clears or replaces them.
  RecordingSender mail;
  QString folder;
  // Starts at -1 to tell "no run yet" from a run that found 0 events.
  LONG found = -1;
  // Kept after the dialog is gone, so that a test can check that the folder around this path was
  // removed.
  QString tempPath;
  QString countText;
};

TEST_F(Archive, TwoReadersGoIntoOneFileThatIsMailedAndKept)
{
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", folder);
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress", QStringLiteral("ops@example.org"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer", QStringLiteral("127.0.0.1"));
  // "AutoArchive_EmailEvents" missing: address and server decide.
  const DATE before = CurrentLocalDate();
  // Has to succeed before the rest makes sense: the lines below index the one kept file and the
  // one sent message.
  ASSERT_EQ(RunArchive(), 1);

  const QStringList kept = ArchiveFiles();
  ASSERT_EQ(kept.size(), 1) << kept.join(',').toStdString();
  // Matches a name such as "ArchiveEvents 15-12-2026 06-50.xml". Only the digit groups are
  // checked, not whether day or month comes first.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^ArchiveEvents \\d\\d-\\d\\d-\\d{4} \\d\\d-\\d\\d\\.xml$"))
                  .match(kept[0])
                  .hasMatch())
      << kept[0].toStdString();
  const QByteArray xml = Content(QDir(folder).filePath(kept[0]));
  // Two is one recent event from each reader; their events of 2020 do not count.
  EXPECT_TRUE(xml.contains("<EventDatabase Count=\"2\">")) << xml.constData();
  EXPECT_TRUE(xml.contains("<ReaderT>Front Door</ReaderT>"));
  EXPECT_TRUE(xml.contains("<ReaderT>Back Door</ReaderT>"));
  EXPECT_FALSE(xml.contains("2020"));  // before the period
  EXPECT_EQ(found, 2);
  EXPECT_EQ(countText, QStringLiteral("Found: 2"));

  ASSERT_EQ(mail.sent.size(), 1u);
  const MailMessage& m = mail.sent[0];
  EXPECT_EQ(m.from, QStringLiteral("Quarn_Manager@tarvelo.com"));
  EXPECT_EQ(m.to, QStringLiteral("ops@example.org"));
  EXPECT_EQ(m.body, QStringLiteral("Attached are the events archived by Quarn Manager."));
  EXPECT_TRUE(m.subject.startsWith(QStringLiteral("Quarn Manager: archived events of "))) << m.subject.toStdString();
  // The mailed file bears the name of the kept one, and the next check compares their bytes, so
  // both deliveries are the same archive.
  EXPECT_EQ(QFileInfo(m.attachmentPath).fileName(), kept[0]);
  EXPECT_EQ(mail.attachments[0], xml);
  EXPECT_EQ(mail.server, QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(mail.user.isEmpty());

  // The private temporary folder is gone; the next period starts where this one ended.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempPath).path()));
  const QString last = Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime");
  // The stored text is converted back under the user's locale, which also proves that it can be
  // read as a date.
  CComVariant text(last.toStdU16String());
  CComVariant date;
  ASSERT_EQ(S_OK, VariantChangeTypeEx(&date, &text, LOCALE_USER_DEFAULT, 0, VT_DATE)) << last.toStdString();
  // A DATE counts days, so 2.0 / 86400 is two seconds. The slack allows for a text in whole
  // seconds: a run that began at 10:00:00.7 may store 10:00:00, which is earlier than before.
  EXPECT_GE(date.date, before - 2.0 / 86400);
  EXPECT_LE(date.date, CurrentLocalDate() + 1.0 / 86400);

  // The next archive finds nothing new, and replaces nothing but its own file.
  mail.sent.clear();
  // An empty period is still a success. The files are not counted again, because the name goes
  // down to the minute: a second run within the same minute reuses it, while a later one adds a
  // file.
  ASSERT_EQ(RunArchive(), 1);
  EXPECT_EQ(found, 0);
}

TEST_F(Archive, AFailingReaderFailsTheArchiveWhichClaimsNothing)
{
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", folder);
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress", QStringLiteral("ops@example.org"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer", QStringLiteral("127.0.0.1"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime", QStringLiteral("12/1/2026 6:00:00 AM"));
  // Reader 1 goes on answering, so this also shows that one good reader does not lead to a partial
  // archive.
  SilenceForGood(2);
  quarn::platform::ScopedEventLogCapture log;

  EXPECT_EQ(RunArchive(), 2);
  EXPECT_TRUE(ArchiveFiles().isEmpty());
  EXPECT_TRUE(mail.sent.empty());
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempPath).path()));
  // The failed period is archived again next time.
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime"), QStringLiteral("12/1/2026 6:00:00 AM"));
  EXPECT_TRUE(FailureLogged(log));
}

TEST_F(Archive, ASearchThatFailsPartWayLeavesThePeriod)
{
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", folder);
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime", QStringLiteral("12/1/2026 6:00:00 AM"));
  // Reader 2 answers its search's first request and poll (its first event), then goes silent.
  quarn::sim::SimFault silence;
  // The silence is limited to one kind of request, lets the first of them through and then lasts.
  // Logging on and other requests to the reader are not touched by it.
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  silence.only = qcSearchEventAdvanced;
  silence.after = 1;
  bus->InjectFault(2, silence);
  // The copy keeps the kind, the endless count and the one answered request, and changes only what
  // it applies to. Both are needed to cut the search off, as the reader answers through the
  // request and through polls.
  quarn::sim::SimFault polls = silence;
  polls.only = quarn::sim::SimFault::kPolls;
  bus->InjectFault(2, polls);

  EXPECT_EQ(RunArchive(), 2);
  EXPECT_TRUE(ArchiveFiles().isEmpty());
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime"), QStringLiteral("12/1/2026 6:00:00 AM"))
      << "the period is archived again next time";
}

// Reader 2's clock went back 4,000 s while it logged (a synchronisation corrected a fast
// clock): 60 events, two a second, the last 20 with earlier times, all of the period. An answer
// lost before the set-back still archives every event, and the next period starts at this one's
// end; a reader that then falls silent fails the archive, which leaves that start as it was and
// says so in the event log.
TEST_F(Archive, AClockSetBackAndALostAnswerArchiveEveryEventOrLeaveThePeriod)
{
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", folder);
  const QString start = QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("M/d/yyyy h:mm:ss AP"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime", start);
  // Three hours back leaves room for the set-back: the earliest event is stamped 4,000 s, or 1 h 6
  // min 40 s, before first, which is still well inside the period that began a day ago.
  const QDateTime hoursAgo = QDateTime::currentDateTime().addSecs(-3 * 3600);
  const QDate d = hoursAgo.date();
  const DWORD first = ReaderSeconds(d.year(), d.month(), d.day(), hoursAgo.time().hour(), hoursAgo.time().minute());
  bus->Update(2, [&](quarn::sim::CSimReader& r) {
    // Integer division puts two events in each second. Event 39 is stamped first + 19, event 40
    // first + 20 - 4000, so the times jump back by 3,999 s there and climb again to first - 3971
    // at event 59. The index serves as the second argument, which makes the 60 events distinct.
    for (DWORD i = 0; i < 60; ++i)
      r.events.Add(quarn::sim::SimEventLog::Plain(first + i / 2 - (i >= 40 ? 4000 : 0), static_cast<BYTE>(i)));
  });
  quarn::sim::SimFault lost;
  lost.kind = quarn::sim::SimFault::Silence;
  lost.only = quarn::sim::SimFault::kPolls;
  // Twenty polls are answered before one is lost, which places the loss in the stretch of rising
  // times.
  lost.after = 20;
  bus->InjectFault(2, lost);

  ASSERT_EQ(RunArchive(), 1);
  EXPECT_EQ(found, 62) << "both readers' event of the last hour and the 60";
  ASSERT_EQ(ArchiveFiles().size(), 1);
  // Counts the entries in the file itself, beside the dialog's own figure. An event repeated after
  // the lost answer would push this above 62, and a skipped one would leave it below.
  EXPECT_EQ(Content(folder + QLatin1Char('/') + ArchiveFiles()[0]).count("<Event>"), 62);
  const QString moved = Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime");
  EXPECT_NE(moved, start);

  SilenceForGood(2);
  quarn::platform::ScopedEventLogCapture log;
  EXPECT_EQ(RunArchive(), 2);
  // Compared with moved and not with start: the failed second run must leave the end that the
  // successful first run stored.
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime"), moved) << "the period is archived again next time";
  EXPECT_TRUE(FailureLogged(log));
}

TEST_F(Archive, FormatFolderAndMailSettingsDecideWhereTheFileGoes)
{
  // One row holds the settings of a run and what must come of it. The address and the server are
  // the same for all rows, so a row without mail is down to its other settings.
  struct Case {
    DWORD format;
    const char* folder;  // "" none, "*" the test's folder
    // 0 turns the mail off although address and server are set, and 1 asks for it. 2 is no
    // registry value but tells the loop to delete the entry.
    DWORD emailEvents;   // 2: missing
    const char* extension;
    bool kept;
    bool mailed;
    int result;
  };
  const Case cases[] = {
      {8, "*", 0, ".html", true, false, 1},
      {2, "*", 2, ".csv", true, true, 1},
      {0, "", 1, ".csv", false, true, 1},               // no folder: mailed, then deleted
      {1, "relative/dir", 1, ".xml", false, false, 2},  // a folder that is no absolute path keeps nothing
      {1, "/nonexistent-archive-folder", 1, ".xml", false, false, 2},  // nor does a missing one
  };
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress", QStringLiteral("ops@example.org"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer", QStringLiteral("127.0.0.1"));
  for (const Case& c : cases) {
    // Files of the row before would otherwise be counted for this one. The sender is replaced for
    // the same reason.
    for (const QString& f : ArchiveFiles())
      QFile::remove(QDir(folder).filePath(f));
    mail = RecordingSender();
    SetNumber(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputFormat", c.format);
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath",
            std::string(c.folder) == "*" ? folder : QString::fromLatin1(c.folder));
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn"));
    // The delete is needed and not just a skipped write: the first row stored 0, which would still
    // be there for the second. Its result is not checked.
    if (c.emailEvents == 2)
      key.DeleteValue(u"AutoArchive_EmailEvents");
    else
      key.SetDWORD(u"AutoArchive_EmailEvents", c.emailEvents);
    EXPECT_EQ(RunArchive(), c.result) << c.format << c.folder;
    // The extension is checked on the temporary path because rows that keep nothing have no other
    // file name to look at. Formats 0 and 2 must give .csv, 1 .xml and 8 .html.
    EXPECT_TRUE(tempPath.endsWith(QLatin1String(c.extension))) << tempPath.toStdString();
    EXPECT_EQ(ArchiveFiles().size(), c.kept ? 1 : 0) << c.format;
    EXPECT_EQ(mail.sent.size(), c.mailed ? 1u : 0u) << c.format;
    // Kept or not, nothing is left behind in the temporary folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempPath).path())) << c.format << c.folder;
  }
}

TEST_F(Archive, AMailThatDoesNotGoFailsTheRunOnlyWhereItIsTheOnlyDelivery)
{
  const QString start = QStringLiteral("12/1/2026 6:00:00 AM");
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_EmailAddress", QStringLiteral("ops@example.org"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_SMTPServer", QStringLiteral("127.0.0.1"));
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime", start);
  mail.fail = true;

  // No folder: the mail was the archive's only road, so the period stays for the next run.
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", QString());
  // The result is 2 although the archive itself was written, since the one message that should
  // have carried it failed. The attempt is still recorded, hence the count of 1 below.
  EXPECT_EQ(RunArchive(), 2);
  EXPECT_EQ(mail.sent.size(), 1u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime"), start);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempPath).path()));

  // With a folder the archive is kept before the mail goes; a lost mail then loses nothing.
  SetText(HKEY_LOCAL_MACHINE, u"AutoArchive_OutputPath", folder);
  EXPECT_EQ(RunArchive(), 1);
  // Two, because the sender is not cleared between the runs: the first attempt is index 0 and this
  // run's is index 1.
  EXPECT_EQ(mail.sent.size(), 2u);
  const QStringList kept = ArchiveFiles();
  ASSERT_EQ(kept.size(), 1) << kept.join(',').toStdString();
  EXPECT_EQ(mail.attachments[1], Content(QDir(folder).filePath(kept[0])));
  // Both events are in the second file, so the failed first run took nothing out of the period.
  EXPECT_TRUE(mail.attachments[1].contains("<EventDatabase Count=\"2\">"));
  EXPECT_NE(Text(HKEY_LOCAL_MACHINE, u"AutoArchive_LastSaveTime"), start);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempPath).path()));
}

TEST(ArchiveMailParts, SenderAddressAndServerNames)
{
  struct SenderCase {
    const char16_t* product;
    const char16_t* company;
    const char16_t* web;
    const char* sender;
  };
  const SenderCase senders[] = {
      {u"Quarn Manager", u"Tarvelo", u"www.tarvelo.com", "Quarn_Manager@tarvelo.com"},
      {u"Quarn", u"Tarvelo", u"WWW.Example.org", "Quarn@Example.org"},
      {u"Quarn", u"Big Doors", u"", "Quarn@Big_Doors.com"},
      {u"Quarn", u"Tarvelo", u"doors.example", "Quarn@doors.example"},
  };
  for (const auto& c : senders) {
    COEMInfo oem;
    oem.ProductName = c.product;
    oem.CompanyName = c.company;
    oem.WebAddress = c.web;
    EXPECT_EQ(quarn::panes::ArchiveMailSender(oem), QString::fromLatin1(c.sender));
  }
  // A bare name gets port 25, and port 465 selects smtps, where TLS starts with the connection. An
  // empty result means refusal: a scheme, a path, a user part, white space, a port above 65535 or
  // no name at all.
  const std::pair<const char*, const char*> servers[] = {
      {"mail.example.org", "smtp://mail.example.org:25"},
      {"mail.example.org:587", "smtp://mail.example.org:587"},
      {"mail.example.org:465", "smtps://mail.example.org:465"},
      {"[::1]:2525", "smtp://[::1]:2525"},
      {"smtp://evil.example", ""},
      {"host/path", ""},
      {"user@host", ""},
      {"two words", ""},
      {"host:99999", ""},
      {"host\r\nRCPT TO:<x@y>", ""},
      {"", ""},
  };
  for (const auto& [server, url] : servers)
    EXPECT_EQ(quarn::panes::SmtpServerUrl(QString::fromLatin1(server)), QString::fromLatin1(url)) << server;
  EXPECT_TRUE(quarn::panes::IsMailAddress(QStringLiteral("ops@example.org")));
  // An address goes between angle brackets in the SMTP commands, so a ">" inside it could end it
  // early and add a second recipient, and a line break could start a new header or command.
  for (const char* bad : {"ops", "a@b@c", "ops@example.org>,<x@y", "ops@exa mple.org", "ops@example.org\r\nBcc: x"})
    EXPECT_FALSE(quarn::panes::IsMailAddress(QString::fromLatin1(bad))) << bad;
}

// An SMTP server for one session on the loopback address: it offers no TLS and no
// authentication, answers every command and keeps what it heard.
class LoopbackSmtp {
public:
  // The socket listens before the thread starts and before the constructor returns, so a client
  // may connect at once and waits in the queue until Serve accepts it.
  LoopbackSmtp()
  {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 1);
    // The address was bound with port 0, which lets the system pick a free one. It is read back
    // here so that the client can be told where to connect.
    socklen_t size = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  // Joins first, because Serve still uses the listening socket. If no client ever connected, this
  // waits until the 15 s poll in Serve runs out.
  ~LoopbackSmtp()
  {
    m_thread.join();
    close(m_listener);
  }
  int Port() const { return m_port; }
  // After the session ended.
  std::vector<std::string> Commands()
  {
    // Waiting for the thread to end makes m_commands and data readable without a lock. If the
    // client has not ended its session, the call blocks until it does or a poll times out.
    m_thread.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // joining a thread twice throws.
    m_thread = std::thread([] {});
    return m_commands;
  }
  // The lines of the message with "\n" in place of "\r\n", without the closing dot. The serving
  // thread fills it, so read it after Commands() has returned.
  std::string data;

private:
  // Handles one connection from greeting to QUIT. The 15 s limits on accepting and on reading keep
  // a client that stalls from hanging the test run.
  void Serve()
  {
    pollfd wait{m_listener, POLLIN, 0};
    if (poll(&wait, 1, 15000) != 1)
      return;
    const int c = accept(m_listener, nullptr, nullptr);
    Say(c, "220 loopback ESMTP\r\n");
    // TCP keeps no line boundaries, so a read may end mid-line or bring several lines. Bytes
    // collect here and are taken out one complete line at a time; an unfinished line waits for the
    // next read.
    std::string buffer;
    bool inData = false;
    for (;;) {
      pollfd in{c, POLLIN, 0};
      if (poll(&in, 1, 15000) != 1)
        break;
      char chunk[4096];
      const ssize_t n = read(c, chunk, sizeof chunk);
      if (n <= 0)
        break;
      buffer.append(chunk, static_cast<size_t>(n));
      bool quit = false;
      for (size_t end; !quit && (end = buffer.find("\r\n")) != std::string::npos;) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        // Message lines must not be taken for commands: a body line that begins with "MAIL"
        // belongs to data. A line with a lone dot switches back to commands.
        if (inData) {
          if (line == ".") {
            inData = false;
            Say(c, "250 queued\r\n");
          } else {
            data += line + "\n";
          }
          continue;
        }
        m_commands.push_back(line);
        const std::string verb = line.substr(0, 4);
        // The hyphen in "250-" says that more lines follow, and "250 " marks the last. Neither
        // STARTTLS nor AUTH is listed, which the password test depends on.
        if (verb == "EHLO")
          Say(c, "250-loopback\r\n250 8BITMIME\r\n");
        else if (verb == "MAIL" || verb == "RCPT")
          Say(c, "250 ok\r\n");
        else if (verb == "DATA") {
          inData = true;
          Say(c, "354 go on\r\n");
        } else if (verb == "QUIT") {
          Say(c, "221 bye\r\n");
          // Ends the inner loop at once, so anything buffered after QUIT is ignored, and then the
          // outer one.
          quit = true;
        } else
          Say(c, "502 not here\r\n");
      }
      if (quit)
        break;
    }
    close(c);
  }
  static void Say(int c, const char* text) { (void)!write(c, text, strlen(text)); }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<std::string> m_commands;
};

class SmtpMail : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A writable array and not a pointer to a literal, as mkdtemp replaces the six X in place with
    // the name it created.
    char tmpl[] = "/tmp/quarn-mail-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_folder = QString::fromLatin1(tmpl);
    // The spaces in the name make the test cover a file name that has to be quoted in the
    // attachment's header.
    attachment = m_folder + QStringLiteral("/ArchiveEvents 15-12-2026 06-50.xml");
    QFile file(attachment);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Quarn FileVersion=\"1.0\"><EventDatabase Count=\"0\"/></Quarn>\n");
  }
  void TearDown() override { QDir(m_folder).removeRecursively(); }
  MailMessage Message() const
  {
    MailMessage m;
    m.from = QStringLiteral("Quarn_Manager@tarvelo.com");
    m.to = QStringLiteral("ops@example.org");
    m.subject = QStringLiteral("Quarn Manager: archived events of 12/15/2026 06:50");
    m.body = QStringLiteral("Attached are the events archived by Quarn Manager.");
    m.attachmentPath = attachment;
    return m;
  }
  QString attachment;

private:
  QString m_folder;
};

TEST_F(SmtpMail, TheMessageCarriesTheArchiveAsAnAttachment)
{
  LoopbackSmtp server;
  SmtpAccount account;
  // The port differs from run to run, so the account is built from the server that is already
  // listening.
  account.server = QStringLiteral("127.0.0.1:%1").arg(server.Port());
  quarn::panes::CCurlMailSender sender;
  QString error;
  ASSERT_TRUE(sender.Send(account, Message(), &error)) << error.toStdString();
  // Must come before server.data is read, since it waits for the serving thread to finish.
  const auto commands = server.Commands();
  // These two are the envelope, which decides where the mail goes. The From and To headers inside
  // the message are separate text and are checked on their own below.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "MAIL FROM:<Quarn_Manager@tarvelo.com>"), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RCPT TO:<ops@example.org>"), commands.end());
  const std::string& data = server.data;
  EXPECT_NE(data.find("From: <Quarn_Manager@tarvelo.com>\n"), std::string::npos) << data;
  EXPECT_NE(data.find("To: <ops@example.org>\n"), std::string::npos);
  EXPECT_NE(data.find("Subject: Quarn Manager: archived events of 12/15/2026 06:50\n"), std::string::npos);
  EXPECT_NE(data.find("Attached are the events archived by Quarn Manager."), std::string::npos);
  EXPECT_NE(data.find("filename=\"ArchiveEvents 15-12-2026 06-50.xml\""), std::string::npos);
  EXPECT_NE(data.find("Content-Transfer-Encoding: base64"), std::string::npos);
  QFile file(attachment);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The first 60 base64 characters stand for the first 45 of the file's 60 bytes. The comparison
  // stops there because MIME breaks encoded lines at 76 characters at most, and the full 80 would
  // run across a break.
  EXPECT_NE(data.find(file.readAll().toBase64().left(60).toStdString()), std::string::npos);
}

TEST_F(SmtpMail, APasswordIsNeverSentWithoutTls)
{
  LoopbackSmtp server;
  SmtpAccount account;
  account.server = QStringLiteral("127.0.0.1:%1").arg(server.Port());
  account.user = QStringLiteral("archiver");
  account.password = "s3cret-Pw";
  quarn::panes::CCurlMailSender sender;
  QString error;
  // The server offers no TLS, so the send has to fail rather than go on without encryption or
  // without logging in.
  EXPECT_FALSE(sender.Send(account, Message(), &error));
  EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));
  for (const std::string& command : server.Commands()) {
    EXPECT_EQ(command.find("AUTH"), std::string::npos) << command;
    // No MAIL command either: the session has to stop before the message starts, not after an
    // unauthenticated attempt.
    EXPECT_EQ(command.find("MAIL"), std::string::npos) << command;
  }
  EXPECT_TRUE(server.data.empty());
}

}  // namespace
