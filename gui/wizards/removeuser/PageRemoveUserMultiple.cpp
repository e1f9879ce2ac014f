/*
 * Shows the holders about to be removed, so that the operator can look them over before the job.
 * OnInitPage walks the linked records and turns each distinct card into one row of a model, which
 * the tree view displays. Duplicates are dropped from the display only: the records stay as the
 * caller passed them, and the later pages work on the full list.
 */
#include "PageRemoveUserMultiple.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "RemoveUserShared.h"
#include "gui/wizards/PageUserShared.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QStandardItem>
#include <QString>

#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kUserBitmap = 224;

// A card is told by type, facility code and number together. Name and level play no part, so two
// records of one card under different names still count as the same.
bool SameCard(const CUserInfo& a, const CUserInfo& b)
{
  return a.cardType == b.cardType && a.facilityCode == b.facilityCode && a.cardNumber == b.cardNumber;
}

}  // namespace

CPageRemoveUserMultiple::CPageRemoveUserMultiple(RemoveUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kRemoveUserTitleUsers));
  SetHeaderSubTitle(ResourceString(kRemoveUserSubTitleUsers));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserMultiple::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 4, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kRemoveUserColumnCardNumber),
                                     ResourceString(kRemoveUserColumnFacilityCode),
                                     ResourceString(kRemoveUserColumnName), ResourceString(kRemoveUserColumnCardType)});
  QTreeView* list = userwizard::MakeList("userList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  list->setColumnWidth(0, em * 17);
  list->setColumnWidth(1, em * 11);
  list->setColumnWidth(2, em * 18);
  FitListColumns(list);
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kUserBitmap, 16);
  std::vector<const CUserInfo*> listed;
  // The first record of a card supplies its row. With records A, B, A the third one finds A in
  // listed and is skipped, which leaves two rows.
  for (const CUserInfo* record = &m_data.records; record; record = record->GetNext()) {
    bool shown = false;
    for (const CUserInfo* other : listed)
      shown = shown || SameCard(*other, *record);
    if (shown)
      continue;
    listed.push_back(record);
    auto* number = new QStandardItem(QString::fromStdU16String(record->cardNumber));
    const int image = userwizard::LevelImage(record->level);
    // A level whose image number lies beyond the loaded images gets a row without an icon.
    if (image < images.size())
      number->setIcon(QIcon(images[image]));
    m_rows->appendRow({number, new QStandardItem(QString::fromStdU16String(record->facilityCode)),
                       new QStandardItem(QString::fromStdU16String(record->name)),
                       new QStandardItem(QString::fromStdU16String(record->GetCardTypeText()))});
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
}

int CPageRemoveUserMultiple::OnSetActive()
{
  PostWizardButtons(kBackNext);
  return 0;
}
