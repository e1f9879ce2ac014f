// The card-type fields: list order, the facility field per type, widths, and the last
// facility code remembered per type in a temporary user store.
#include "gui/controls/CardTypeBase.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The owner's texts: deliberately not in type order.
QString TypeText(int type)
{
  switch (type) {
  case 0:
    return QStringLiteral("Tarvelo");
  case 1:
    return QStringLiteral("HID 26 bit");
  case 2:
    return QStringLiteral("HID 34 bit");
  case 3:
    return QStringLiteral("HID Corporate 1000");
  case 4:
    return QStringLiteral("HID 37 bit");
  case 5:
    return QStringLiteral("HID 37 bit facility");
  case 8:
    return QStringLiteral("Mifare");
  case 9:
    return QStringLiteral("EM Marin");
  default:
    return QStringLiteral("?");
  }
}

class CardTypeBaseTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(store.isValid());
    quarn::platform::SetRegistryDirectory(store.path().toStdString());
    dialog = std::make_unique<QWidget>();
    types = new QComboBox(dialog.get());
    facility = new QLineEdit(dialog.get());
    number = new QLineEdit(dialog.get());
    fields = std::make_unique<CCardTypeBase>(types, facility, number);
    fields->Init(TypeText);
  }
  void TearDown() override { quarn::platform::SetRegistryDirectory({}); }

  void Select(int type) { types->setCurrentIndex(types->findData(type)); }

  QTemporaryDir store;
  std::unique_ptr<QWidget> dialog;
  QComboBox* types = nullptr;
  QLineEdit* facility = nullptr;
  QLineEdit* number = nullptr;
  std::unique_ptr<CCardTypeBase> fields;
};

TEST_F(CardTypeBaseTest, ListsTheEightTypesByTextAndSelectsTheFirst)
{
  QStringList texts;
  for (int i = 0; i < types->count(); ++i)
    texts << types->itemText(i);
  EXPECT_EQ(texts, (QStringList{"EM Marin", "HID 26 bit", "HID 34 bit", "HID 37 bit", "HID 37 bit facility",
                                "HID Corporate 1000", "Mifare", "Tarvelo"}));
  EXPECT_EQ(types->currentIndex(), 0);
  EXPECT_EQ(fields->SelectedType(), 9);
  EXPECT_EQ(types->findData(6), -1);
  EXPECT_EQ(types->findData(7), -1);
}

TEST_F(CardTypeBaseTest, FacilityFieldAndWidthsFollowTheType)
{
  const struct {
    int type;
    bool facility;
    int facilityWidth;
    int numberWidth;
  } cases[] = {{0, false, 0, 9},  {1, true, 3, 5}, {2, true, 5, 5},   {3, true, 4, 7},
               {4, false, 0, 11}, {5, true, 6, 5}, {8, false, 0, 13}, {9, false, 0, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    facility->setText(QString());
    Select(c.type);
    EXPECT_EQ(facility->isEnabled(), c.facility);
    if (c.facility) {
      EXPECT_EQ(facility->maxLength(), c.facilityWidth);
    }
    EXPECT_EQ(number->maxLength(), c.numberWidth);
  }
}

TEST_F(CardTypeBaseTest, ALongCardNumberBecomesZeroAndATypeWithoutFacilityEmptiesTheField)
{
  Select(8);
  number->setText(QStringLiteral("1234567890123"));
  Select(1);
  EXPECT_EQ(number->text(), QStringLiteral("0"));
  facility->setText(QStringLiteral("12"));
  Select(9);
  EXPECT_FALSE(facility->isEnabled());
  EXPECT_TRUE(facility->text().isEmpty());
}

TEST_F(CardTypeBaseTest, LastFacilityRoundTripAcrossTypes)
{
  Select(1);
  EXPECT_TRUE(facility->text().isEmpty());  // nothing remembered yet
  facility->setText(QStringLiteral("123"));
  Select(2);  // fits the 34-bit type too: kept and remembered for both
  EXPECT_EQ(facility->text(), QStringLiteral("123"));
  EXPECT_EQ(CCardTypeBase::LastFacility(2), QStringLiteral("123"));
  EXPECT_EQ(CCardTypeBase::LastFacility(1), QStringLiteral("123"));
  facility->setText(QStringLiteral("65000"));
  Select(1);  // too large for the 26-bit type: its own code comes back
  EXPECT_EQ(facility->text(), QStringLiteral("123"));
  EXPECT_EQ(CCardTypeBase::LastFacility(2), QStringLiteral("65000"));
  facility->clear();
  Select(2);  // an empty field takes the type's remembered code
  EXPECT_EQ(facility->text(), QStringLiteral("65000"));
  facility->setText(QStringLiteral("4711"));
  fields->SaveLastFacility();
  EXPECT_EQ(CCardTypeBase::LastFacility(2), QStringLiteral("4711"));
  Select(0);
  fields->SaveLastFacility();  // no facility code: nothing stored
  EXPECT_TRUE(CCardTypeBase::LastFacility(0).isEmpty());
}

TEST_F(CardTypeBaseTest, AStoreThatRefusesWritesLeavesTheFieldAsItWas)
{
  quarn::platform::SetRegistryReadOnly(true);
  Select(1);
  facility->setText(QStringLiteral("77"));
  Select(3);
  quarn::platform::SetRegistryReadOnly(false);
  EXPECT_EQ(facility->text(), QStringLiteral("77"));
  EXPECT_TRUE(CCardTypeBase::LastFacility(3).isEmpty());
}

// The operator's entry: digits only, within the type's range, the first wrong field named
// with the largest value it takes. The lenient reading of the shared validators ("12abc" is
// 12) is not what a person typed, so it is refused here.
TEST_F(CardTypeBaseTest, AnEntryIsDigitsWithinTheTypesRange)
{
  using Fault = CCardTypeBase::EntryFault;
  struct Case {
    int type;
    const char* facility;
    const char* number;
    Fault::Field field;
    unsigned long long maximum;
  };
  const Case cases[] = {
      {1, "17", "4711", Fault::None, 0},
      {1, "", " 4711 ", Fault::None, 0},  // blanks around the digits; no facility reads 0
      {1, "17", "abc1", Fault::CardNumber, 65535},
      {1, "17", "12abc", Fault::CardNumber, 65535},
      {1, "17", "+12", Fault::CardNumber, 65535},
      {1, "17", "-1", Fault::CardNumber, 65535},
      {1, "17", "1 2", Fault::CardNumber, 65535},
      {1, "17", "", Fault::CardNumber, 65535},
      {1, "17", "65536", Fault::CardNumber, 65535},
      {1, "256", "1", Fault::FacilityCode, 255},  // the facility code is checked first
      {1, "1a", "abc1", Fault::FacilityCode, 255},
      {3, "1048575", "1048575", Fault::None, 0},
      {0, "letters", "134217727", Fault::None, 0},  // no facility code: the field is not read
      {0, "", "134217728", Fault::CardNumber, 134217727},
      {0, "", "812345600", Fault::None, 0},  // the programmer-card form
      {9, "", "1095216660480", Fault::CardNumber, 1095216660479},
      {8, "", "1099511627775", Fault::None, 0},
      {8, "", "99999999999999999999999", Fault::CardNumber, 1099511627775},
      {6, "", "1", Fault::CardType, 0},
      {-1, "", "1", Fault::CardType, 0},
  };
  for (const Case& c : cases) {
    const Fault fault = CCardTypeBase::CheckEntry(c.type, QString::fromUtf8(c.facility), QString::fromUtf8(c.number));
    EXPECT_EQ(fault.field, c.field) << c.type << " '" << c.facility << "' '" << c.number << "'";
    EXPECT_EQ(fault.maximum, c.maximum) << c.type << " '" << c.number << "'";
  }
  // The fields' own check reads the selected type.
  Select(1);
  facility->setText(QStringLiteral("17"));
  number->setText(QStringLiteral("abc1"));
  EXPECT_EQ(fields->CheckEntry().field, Fault::CardNumber);
  number->setText(QStringLiteral("4711"));
  EXPECT_FALSE(fields->CheckEntry());
}

}  // namespace
