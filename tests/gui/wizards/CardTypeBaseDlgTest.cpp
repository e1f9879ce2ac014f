// A card-input page offers the card types by their texts and its fields follow the type.
#include "EnglishTexts.h"
#include "TempStore.h"

#include "gui/controls/CardTypeBase.h"
#include "gui/wizards/CardTypeBaseDlg.h"
#include "gui/wizards/PropertySheetEx.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Puts a page whose type combo and two edits are tied together by InitCardType into a property
// sheet, then switches the combo between types to see the facility field disabled, emptied and
// filled again from the value saved in between.
class CardPage : public CCardTypeBaseDlg {
public:
  CardPage() : CCardTypeBaseDlg(1400) {}
  QComboBox* type = nullptr;
  QLineEdit* facility = nullptr;
  QLineEdit* number = nullptr;
  using CCardTypeBaseDlg::SaveLastFacility;

protected:
  void OnInitPage() override
  {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(type = new QComboBox(this));
    layout->addWidget(facility = new QLineEdit(this));
    layout->addWidget(number = new QLineEdit(this));
    InitCardType(type, facility, number);
  }
};

using CardTypeBaseDlgTest = quarn::test::TempStoreTest;

TEST_F(CardTypeBaseDlgTest, OffersTheCardTypesByTextAndTheFieldsFollowTheType)
{
  quarn::test::EnglishTexts texts;
  ASSERT_TRUE(texts.Loaded());
  CPropertySheetEx sheet;
  auto* page = new CardPage;
  sheet.AddPage(page);
  sheet.show();
  // The controls exist only once OnInitPage has run; stopping here keeps the lines below from
  // using null pointers.
  ASSERT_NE(page->type, nullptr);

  ASSERT_EQ(page->type->count(), static_cast<int>(CCardTypeBase::OfferedTypes().size()));
  for (int i = 0; i < page->type->count(); ++i) {
    const int cardType = page->type->itemData(i).toInt();
    // The text goes by the type kept as item data, not by the row: type 4 must read as string 3004
    // wherever it stands in the list.
    EXPECT_EQ(page->type->itemText(i), quarn::shell::ResourceString(3000 + static_cast<UINT>(cardType)));
  }

  auto choose = [&](int cardType) { page->type->setCurrentIndex(page->type->findData(cardType)); };
  choose(1);  // with a facility code
  EXPECT_TRUE(page->facility->isEnabled());
  page->facility->setText(QStringLiteral("123"));
  // Saved while type 1 is still chosen; the switch to type 4 empties the field, so the last check
  // can get 123 only from what was saved.
  EXPECT_TRUE(page->SaveLastFacility());
  choose(4);  // without one
  EXPECT_FALSE(page->facility->isEnabled());
  EXPECT_TRUE(page->facility->text().isEmpty());
  choose(1);
  EXPECT_EQ(page->facility->text(), QStringLiteral("123"));
}

}  // namespace
