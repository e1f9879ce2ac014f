// The user database dialog: a card entered twice is one row, the list saved and loaded back,
// old files read, broken or foreign files refused without touching the list, a failed save
// reported, the levels an account may hand out, and the upload handed to the transfer wizard
// with the document.
#include "SchemesFixture.h"

#include "DialogDriver.h"

#include "gui/controls/CardTypeBase.h"
#include "gui/panes/CreateUserDatabaseDlg.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

using quarn::panes::CCreateUserDatabaseDlg;
using quarn::shell::MessageAnswer;
using quarn::test::Find;

// Works the dialog as a user would, through its fields and buttons, or calls LoadFile and SaveFile
// directly with files under the fixture's m_root. Results are compared as whole lists of Row, so a
// row too many, a changed order or a number without its padding fails the test.
class UserDatabaseDlg : public quarn::test::SchemesTest {
protected:
  std::unique_ptr<CCreateUserDatabaseDlg> Dialog()
  {
    auto dialog = std::make_unique<CCreateUserDatabaseDlg>(context);
    // Shown and not executed: exec would block in its own event loop and the test could not go on.
    dialog->show();
    return dialog;
  }
  // Types a card into the fields and presses Add.
  static void Enter(CCreateUserDatabaseDlg& dialog, int cardType, const QString& facility, const QString& number,
                    const QString& name, int level = 0)
  {
    auto* types = Find<QComboBox>(&dialog, "cardType");
    // Set before the other fields, because the card type decides the widths and ranges they are
    // checked against. The item is found by its data, not its position; for a type that is not
    // offered findData gives -1, which clears the choice.
    types->setCurrentIndex(types->findData(cardType));
    quarn::test::Type(&dialog, "facilityCode", facility);
    quarn::test::Type(&dialog, "cardNumber", number);
    Find<QLineEdit>(&dialog, "userName")->setText(name);  // keyClicks takes ASCII only
    auto* levels = Find<QComboBox>(&dialog, "level");
    levels->setCurrentIndex(levels->findData(level));
    // Add also serves as the edit button, so Enter with a card already in the list changes its
    // row.
    QTest::mouseClick(Find<QPushButton>(&dialog, "addButton"), Qt::LeftButton);
  }
  QString Path(const char* name) const { return QString::fromStdString((m_root / name).string()); }
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // the function returns.
  void Write(const char* name, const std::string& text) const { std::ofstream(m_root / name) << text; }
  // The parts of a CUserInfo that the tests compare; the defaulted operator lets whole vectors be
  // checked at once. The user group is left out and has a check of its own where it matters.
  struct Row {
    int type;
    std::u16string facility, number, name;
    int level;
    bool operator==(const Row&) const = default;
  };
  static std::vector<Row> Rows(const CCreateUserDatabaseDlg& dialog)
  {
    std::vector<Row> rows;
    for (int i = 0; i < dialog.RowCount(); ++i) {
      const CUserInfo& r = dialog.Record(i);
      rows.push_back({int(r.cardType), r.facilityCode, r.cardNumber, r.name, int(r.level)});
    }
    return rows;
  }
};

TEST_F(UserDatabaseDlg, TheSameCardEnteredTwiceIsOneRow)
{
  auto dialog = Dialog();
  auto* add = Find<QPushButton>(dialog.get(), "addButton");
  EXPECT_FALSE(add->isEnabled());  // no card number yet
  Enter(*dialog, 1, QStringLiteral("12"), QStringLiteral("345"), QStringLiteral("Ann"));
  ASSERT_EQ(dialog->RowCount(), 1);
  EXPECT_TRUE(dialog->IsModified());
  // Both fields zero-padded to the card type's widths.
  EXPECT_EQ(Rows(*dialog), (std::vector<Row>{{1, u"012", u"00345", u"Ann", 0}}));
  // The number field is emptied after a successful Add, ready for the next card.
  EXPECT_TRUE(Find<QLineEdit>(dialog.get(), "cardNumber")->text().isEmpty());
  // The added card's facility code is the type's last one.
  EXPECT_EQ(CCardTypeBase::LastFacility(1), QStringLiteral("12"));

  // Typing the same card again (padded or not) offers to edit it.
  quarn::test::Type(dialog.get(), "facilityCode", QStringLiteral("012"));
  quarn::test::Type(dialog.get(), "cardNumber", QStringLiteral("345"));
  // The button's text changes as soon as the typed card matches a row, before anything is pressed.
  // Card 12/345 is compared in its padded form 012/00345.
  EXPECT_EQ(add->text(), quarn::shell::ResourceString(7025));
  // Same card, new name and level: the row is replaced and the count stays at 1.
  Enter(*dialog, 1, QStringLiteral("12"), QStringLiteral("00345"), QStringLiteral("Anna"), 5);
  EXPECT_EQ(Rows(*dialog), (std::vector<Row>{{1, u"012", u"00345", u"Anna", 5}}));
  EXPECT_EQ(add->text(), quarn::shell::ResourceString(7026));

  // A facility code or card number out of the type's range, or not digits, adds nothing
  // and says the range.
  messages.calls.clear();
  // One message for each bad entry, in order: 256 is above the facility limit of 255, 70000 is
  // above the number limit of 65535, and abc1 is not a number.
  messages.ExpectOk({13101, 13100, 13100});
  Enter(*dialog, 1, QStringLiteral("256"), QStringLiteral("1"), QStringLiteral("Bad"));
  Enter(*dialog, 1, QStringLiteral("1"), QStringLiteral("70000"), QStringLiteral("Bad"));
  Enter(*dialog, 1, QStringLiteral("1"), QStringLiteral("abc1"), QStringLiteral("Bad"));
  EXPECT_EQ(dialog->RowCount(), 1);
  // Unlike after a successful Add, refused input stays in the field so that it can be corrected.
  EXPECT_EQ(Find<QLineEdit>(dialog.get(), "cardNumber")->text(), QStringLiteral("abc1"));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{13101, 13100, 13100}));
  ASSERT_EQ(messages.calls.size(), 3u);
  // The text names the limit that applies, 255 for the facility code and 65535 for the card
  // number.
  EXPECT_EQ(messages.calls[0].text, quarn::shell::ResourceString(13101, 255ull));
  EXPECT_EQ(messages.calls[2].text, quarn::shell::ResourceString(13100, 65535ull));

  // Removing the selected row.
  auto* list = Find<QTreeWidget>(dialog.get(), "users");
  // Card type 0 has no facility code and pads its number to nine digits, so 77 becomes 000000077.
  // Ben is added second, which leaves Anna's row as item 0 for the removal.
  Enter(*dialog, 0, {}, QStringLiteral("77"), QStringLiteral("Ben"));
  list->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "removeButton"), Qt::LeftButton);
  EXPECT_EQ(Rows(*dialog), (std::vector<Row>{{0, u"", u"000000077", u"Ben", 0}}));
}

TEST_F(UserDatabaseDlg, ASavedListLoadsBackAsItWas)
{
  auto dialog = Dialog();
  // The three rows differ in card type and level. One name has letters outside ASCII and another
  // is empty, since both could get lost on the way through a file.
  Enter(*dialog, 1, QStringLiteral("7"), QStringLiteral("4711"), QStringLiteral("Zoë Ørsted"), 1);
  Enter(*dialog, 0, {}, QStringLiteral("123456"), QStringLiteral("Max"), 10);
  Enter(*dialog, 8, {}, QStringLiteral("99"), QString(), 12);
  const auto saved = Rows(*dialog);
  // The answer to the file dialog is queued before the click that opens it.
  files.results.push_back(quarn::shell::FileDialogResult{Path("users.xml"), 0});
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "saveButton"), Qt::LeftButton);
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(files.requests[0].kind, quarn::shell::FileDialogRequest::Kind::Save);
  EXPECT_EQ(files.requests[0].defaultSuffix, QStringLiteral("xml"));
  EXPECT_FALSE(dialog->IsModified());

  // Read as plain text and not through the dialog, so that a mistake made the same way in saving
  // and loading cannot hide.
  QFile file(Path("users.xml"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")));
  EXPECT_TRUE(text.contains(QStringLiteral("<Quarn FileVersion=\"1.0\">")));
  EXPECT_TRUE(text.contains(QStringLiteral("<UserDatabase Count=\"3\">")));
  // Each of the three users is written with group 0.
  EXPECT_EQ(text.count(QStringLiteral("<UserGroup>0</UserGroup>")), 3);
  EXPECT_TRUE(text.contains(QStringLiteral("<Name>Zoë Ørsted</Name>")));

  // A second, empty dialog, so that the rows compared can only have come from the file.
  auto loaded = Dialog();
  ASSERT_TRUE(loaded->LoadFile(Path("users.xml")));
  EXPECT_EQ(Rows(*loaded), saved);
  EXPECT_FALSE(loaded->IsModified());  // a load keeps the flag as it was
  // The same cards again update their rows.
  Enter(*loaded, 0, {}, QStringLiteral("5"), QStringLiteral("New"));
  ASSERT_TRUE(loaded->LoadFile(Path("users.xml")));
  // Three cards from the file and the one just entered. The cards loaded a second time met their
  // own rows; added again they would make 7.
  EXPECT_EQ(loaded->RowCount(), 4);
  // The flag was set by the entry before the load, and the load must not clear it, since that row
  // is not in the file.
  EXPECT_TRUE(loaded->IsModified());
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(UserDatabaseDlg, OldFilesLoadAndAProximityReaderHoldsTheUsers)
{
  // The old form has another root element, lower-case names and no version attribute.
  Write("old.xml",
        "<qr9><users><user><cardtype>1</cardtype><facilitycode>3</facilitycode>"
        "<cardnumber>12</cardnumber><name>Old</name><level>2</level></user></users></qr9>");
  Write("reader.xml",
        "<Quarn FileVersion=\"1.0\"><ProximityReader><UserDatabase><User><CardType>0</CardType>"
        "<CardNumber>9</CardNumber><Name>Export</Name><Level>0</Level><UserGroup>4</UserGroup>"
        "</User></UserDatabase></ProximityReader></Quarn>");
  auto dialog = Dialog();
  ASSERT_TRUE(dialog->LoadFile(Path("old.xml")));
  // A load adds to the list and does not replace it, so the row from the first file is still
  // there.
  ASSERT_TRUE(dialog->LoadFile(Path("reader.xml")));
  // Values from a file are padded like typed ones: facility 3 becomes 003 and number 12 becomes
  // 00012.
  EXPECT_EQ(Rows(*dialog), (std::vector<Row>{{1, u"003", u"00012", u"Old", 2}, {0, u"", u"000000009", u"Export", 0}}));
  EXPECT_EQ(dialog->Record(1).userGroup, 0);  // the file's group is not taken
}

TEST_F(UserDatabaseDlg, ABrokenOrForeignFileIsRefusedAndTheListStays)
{
  // A user that is valid in itself, so the files built around it are refused for what surrounds
  // it.
  const std::string user = "<User><CardType>0</CardType><CardNumber>9</CardNumber><Level>0</Level></User>";
  Write("version.xml", "<Quarn FileVersion=\"2.0\"><UserDatabase>" + user + "</UserDatabase></Quarn>");
  Write("other.xml", "<Users><UserDatabase>" + user + "</UserDatabase></Users>");
  Write("broken.xml", "<Quarn FileVersion=\"1.0\"><UserDatabase>" + user);
  Write("entity.xml", "<!DOCTYPE Quarn [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Quarn FileVersion=\"1.0\"/>");
  // A valid user comes first and one of an unknown card type second. The first must not reach the
  // list either: a file is taken whole or not at all.
  Write("type.xml", "<Quarn FileVersion=\"1.0\"><UserDatabase>" + user +
                        "<User><CardType>7</CardType><CardNumber>1</CardNumber><Level>0</Level></User>"
                        "</UserDatabase></Quarn>");
  // Names card 1 of type 0, the same card as the row already in the list, so a load that applied
  // users before checking the level would overwrite "Kept".
  Write("level.xml",
        "<Quarn FileVersion=\"1.0\"><UserDatabase><User><CardType>0</CardType><CardNumber>1"
        "</CardNumber><Level>x</Level></User></UserDatabase></Quarn>");
  // The number is all digits but above 65535, the limit of card type 1.
  Write("number.xml",
        "<Quarn FileVersion=\"1.0\"><UserDatabase><User><CardType>1</CardType><CardNumber>99999"
        "</CardNumber><FacilityCode>1</FacilityCode><Level>0</Level></User></UserDatabase></Quarn>");
  Write("letters.xml",
        "<Quarn FileVersion=\"1.0\"><UserDatabase><User><CardType>1</CardType><CardNumber>12abc"
        "</CardNumber><FacilityCode>1</FacilityCode><Level>0</Level></User></UserDatabase></Quarn>");
  std::filesystem::create_directory(m_root / "folder.xml");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The load
  // has to refuse it without hanging.
  ASSERT_EQ(mkfifo((m_root / "fifo.xml").c_str(), 0600), 0);
  {
    std::ofstream big(m_root / "big.xml");
    big << "<Quarn FileVersion=\"1.0\"><UserDatabase>";
  }
  // One byte more than 64 MiB. The file is stretched and not written, which is quick, and the
  // block above has closed the stream by then.
  std::filesystem::resize_file(m_root / "big.xml", (std::uintmax_t{64} << 20) + 1);
  // The text ids fall into three groups: 8051 where the file cannot be read or parsed, 8052 where
  // the root element or its version is not the expected one, and 8053 where a user in it has a
  // value that is not accepted.
  const std::pair<const char*, UINT> cases[] = {
      {"version.xml", 8052}, {"other.xml", 8052}, {"broken.xml", 8051}, {"entity.xml", 8051},
      {"type.xml", 8053},    {"level.xml", 8053}, {"number.xml", 8053}, {"letters.xml", 8053},
      {"folder.xml", 8051},  {"fifo.xml", 8051},  {"big.xml", 8051},    {"missing.xml", 8051},
  };
  auto dialog = Dialog();
  Enter(*dialog, 0, {}, QStringLiteral("1"), QStringLiteral("Kept"));
  const auto before = Rows(*dialog);
  for (const auto& [name, textId] : cases) {
    // Cleared on each pass, since the checks look at the first call and at the whole list of ids.
    messages.calls.clear();
    messages.ExpectOk({textId});
    EXPECT_FALSE(dialog->LoadFile(Path(name))) << name;
    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{textId})) << name;
    EXPECT_TRUE(messages.calls[0].text.contains(Path(name))) << name;
    // Compares contents and not just the count, which would miss a row that was overwritten.
    EXPECT_EQ(Rows(*dialog), before) << name;
  }
}

TEST_F(UserDatabaseDlg, AFailedSaveIsReportedAndKeepsTheChanges)
{
  auto dialog = Dialog();
  Enter(*dialog, 0, {}, QStringLiteral("1"), QStringLiteral("Kept"));
  messages.ExpectOk({4005});
  EXPECT_FALSE(dialog->SaveFile(Path("no-such-folder/users.xml")));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{4005}));
  // The changes still count as unsaved after the failure.
  EXPECT_TRUE(dialog->IsModified());
  // The missing folder is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(m_root / "no-such-folder"));
}

TEST_F(UserDatabaseDlg, ProgrammerLevelsAreOfferedAtInstallerLevelOnly)
{
  // Levels 6 and 11 appear only for the installer, and they come before 12 and not at the end; the
  // comparison includes the order.
  const std::pair<DWORD, std::vector<int>> cases[] = {
      {LOGON_LEVEL_USER, {0, 1, 2, 5, 7, 8, 9, 10, 12}},
      {LOGON_LEVEL_INSTALLER, {0, 1, 2, 5, 7, 8, 9, 10, 6, 11, 12}},
  };
  for (const auto& [level, offered] : cases) {
    // The log-on comes before the dialog is made, because the level list is filled on
    // construction.
    LogOn(level);
    CCreateUserDatabaseDlg dialog(context);
    auto* levels = Find<QComboBox>(&dialog, "level");
    std::vector<int> shown;
    for (int i = 0; i < levels->count(); ++i)
      shown.push_back(levels->itemData(i).toInt());
    EXPECT_EQ(shown, offered) << level;
    EXPECT_EQ(levels->currentIndex(), 0);
  }
  // A file may not bring in a level the account cannot hand out.
  LogOn(LOGON_LEVEL_USER);
  // Level 11 is one of the two that the user account was not offered above.
  Write("installer.xml",
        "<Quarn FileVersion=\"1.0\"><UserDatabase><User><CardType>0</CardType><CardNumber>1"
        "</CardNumber><Level>11</Level></User></UserDatabase></Quarn>");
  CCreateUserDatabaseDlg dialog(context);
  messages.ExpectOk({8053});
  EXPECT_FALSE(dialog.LoadFile(Path("installer.xml")));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8053}));
}

TEST_F(UserDatabaseDlg, UploadHandsTheDocumentToTheTransferWizard)
{
  {
    // Without a reader to take the users there is no upload.
    auto dialog = Dialog();
    // A row is entered first, so that an empty list cannot be the reason for the disabled button.
    Enter(*dialog, 0, {}, QStringLiteral("1"), QStringLiteral("Ann"));
    EXPECT_FALSE(Find<QPushButton>(dialog.get(), "uploadButton")->isEnabled());
  }
  ConnectAndLogOn();
  auto dialog = Dialog();
  Enter(*dialog, 0, {}, QStringLiteral("1"), QStringLiteral("Ann"));
  Enter(*dialog, 1, QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("Bob"));
  QString document;
  // Takes the wizard's place. The document is turned into text while the request is being handled,
  // so the checks below do not depend on the object living on.
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    CComPtr<IXMLDOMDocument> xml;
    // QueryInterface hands over a counted reference, which the CComPtr releases at the end of the
    // handler.
    if (request.object)
      request.object->QueryInterface(quarn::com::iid_v<IXMLDOMDocument>, reinterpret_cast<void**>(&xml));
    CComBSTR text;
    if (xml)
      xml->get_xml(&text);
    // Without a document the text stays empty, so the checks below fail with a plain mismatch
    // instead of reading through a null pointer.
    document = text ? QString::fromUtf16(text.m_str, text.Length()) : QString();
    return 1;
  };
  // The readers an upload can go to are counted on a worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QPushButton>(dialog.get(), "uploadButton")->isEnabled(); }, 20000));
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "uploadButton"), Qt::LeftButton);
  // ASSERT, because the next line takes the first request.
  ASSERT_EQ(launcher.requests.size(), 1u);
  const auto& request = launcher.requests[0];
  EXPECT_EQ(request.id, quarn::shell::DialogId::TransferSettingsWizard);
  EXPECT_EQ(request.flags[0], 0x80 | 0x01);  // a document as source; users
  EXPECT_EQ(request.flags[1], 2);
  EXPECT_TRUE(document.contains(QStringLiteral("<UserDatabase Count=\"2\">")));
  // The document carries the padded forms, as the list does: 1 becomes 000000001 and facility 2
  // becomes 002.
  EXPECT_TRUE(document.contains(QStringLiteral("<CardNumber>000000001</CardNumber>")));
  EXPECT_TRUE(document.contains(QStringLiteral("<FacilityCode>002</FacilityCode>")));
  EXPECT_TRUE(dialog->IsModified());  // an upload is no save
}

TEST_F(UserDatabaseDlg, ClosingWithUnsavedChangesAsks)
{
  auto dialog = Dialog();
  Enter(*dialog, 0, {}, QStringLiteral("1"), QStringLiteral("Ann"));
  // No keeps the dialog open with its row, which is why the second attempt below asks again.
  messages.answers = {MessageAnswer::No};
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "closeButton"), Qt::LeftButton);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8050}));
  EXPECT_TRUE(dialog->isVisible());
  messages.answers = {MessageAnswer::Yes};
  // Escape takes the same path as the close button: it asks too, and with Yes the dialog closes
  // with result 2.
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), 2);
}

}  // namespace
