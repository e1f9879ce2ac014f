/*
 * Holds the common ground of the user wizards: tests on card levels, mappings from logon failures
 * to result codes and texts, small widget factories, and walks from API users to the readers that
 * hold them. A code made by LogonResult can be stored as the tag of a copied reader record with
 * AppendResult and turned back into a text with LogonResultText. The free functions keep no state
 * between calls. The start page at the end builds its widgets from the dialog's texts and offers
 * only Next.
 */
#include "PageUserShared.h"

#include "DialogText.h"
#include "PropertySheetEx.h"
#include "WizardTextIds.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace userwizard {

namespace {

constexpr UINT kResultBitmap = 215;

}  // namespace

bool IsMasterLevel(LONG level)
{
  return level == 5 || (level >= 7 && level <= 10);
}

bool IsProgrammerLevel(LONG level)
{
  return level == 6 || level == 11 || level == 12;
}

int LevelImage(LONG level)
{
  if (IsProgrammerLevel(level))
    return 2;
  return IsMasterLevel(level) ? 1 : 0;
}

bool AtUserLevel(const quarn::shell::AppContext& context)
{
  return context.AccountLevel() == llUser;
}

ReaderLogonContext LogonContext(const quarn::shell::AppContext& context, QWidget* owner)
{
  ReaderLogonContext logon;
  logon.level = context.AccountLevel();
  logon.synchronizeClock = context.options && context.options->SynchronizeClock;
  logon.launcher = context.launcher;
  logon.owner = owner;
  logon.currentReader = context.currentReader;
  return logon;
}

// Causes without a case of their own fall to the caller's code, and None would too, so a caller
// must rule out success before asking.
LONG LogonResult(ReaderFailure why, LONG notLoggedOn)
{
  switch (why) {
  case ReaderFailure::NoAnswer:
    return lrNoAnswer;
  case ReaderFailure::CodeRefused:
    return lrCodeRefused;
  case ReaderFailure::Failed:
    return lrFailed;
  case ReaderFailure::Busy:
    return lrBusy;
  default:
    return notLoggedOn;
  }
}

UINT LogonResultText(LONG code)
{
  switch (code) {
  case lrNoAnswer:
    return quarn::wizards::text::kUserWizardNoAnswer;
  case lrCodeRefused:
    return quarn::wizards::text::kUserWizardCodeRefused;
  case lrFailed:
    return quarn::wizards::text::kUserWizardFailed;
  case lrBusy:
    return quarn::wizards::text::kUserWizardBusy;
  default:
    return 0;
  }
}

QLabel* MakeHeading(const QString& text, QWidget* parent)
{
  auto* heading = new QLabel(text, parent);
  heading->setObjectName(QStringLiteral("heading"));
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(12);
  font.setBold(true);
  heading->setFont(font);
  heading->setWordWrap(true);
  return heading;
}

QTreeView* MakeList(const char* name, QStandardItemModel* model, QWidget* parent)
{
  auto* list = new QTreeView(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setModel(model);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

// Each id is tried on its own: a missing or unreadable bitmap is passed over and leaves the
// sheet's picture as it was. Call it before the sheet is first shown, because the header's height
// is fixed then from the image set.
void SetWizardBitmaps(CPropertySheetEx& sheet, UINT headerBitmap, UINT watermarkBitmap)
{
  for (UINT id : {headerBitmap, watermarkBitmap}) {
    HMODULE module = GetResourceInstance();
    HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP) : nullptr;
    const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
    QImage image;
    if (!data ||
        !image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(SizeofResource(module, resource))))
      continue;
    if (id == headerBitmap)
      sheet.SetHeaderBitmap(QPixmap::fromImage(image));
    else
      sheet.SetWatermark(QPixmap::fromImage(image));
  }
}

void SetWizardSize(CPropertySheetEx& sheet)
{
  const QFontMetrics metrics(sheet.font());
  // An average character of 7 pixels and a line of 16 give 672 by 448; the sheet's first show
  // enlarges this when its layout needs more.
  sheet.resize(metrics.averageCharWidth() * 96, metrics.lineSpacing() * 28);
}

QIcon ResultIcon(bool success)
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kResultBitmap, 16);
  const int index = success ? 0 : 1;
  // An image list that came back short or empty gives a null icon instead of an access past its
  // end.
  return index < images.size() ? QIcon(images[index]) : QIcon();
}

CComPtr<IProximityReader> ReaderOf(IUser* user)
{
  CComPtr<IUserDatabase> database;
  CComPtr<IProximityReader> reader;
  if (user && SUCCEEDED(user->get_UserDatabase(&database)) && database)
    database->get_Reader(&reader);
  return reader;
}

// Each entry holds its own reference, so the users outlive the records they were read from.
std::vector<CComPtr<IUser>> UsersOf(const CUserInfo& records)
{
  std::vector<CComPtr<IUser>> users;
  for (const CUserInfo* record = &records; record; record = record->GetNext())
    if (record->user)
      users.emplace_back(record->user);
  return users;
}

// Users whose reader cannot be had are left out, so positions do not match those in users; two
// users of one reader give its number twice.
std::vector<LONG> HolderSerialNumbers(const std::vector<CComPtr<IUser>>& users)
{
  std::vector<LONG> serials;
  for (const CComPtr<IUser>& user : users)
    if (CComPtr<IProximityReader> reader = ReaderOf(user))
      serials.push_back(GetReaderSerialNumber(reader));
  return serials;
}

void AppendResult(std::shared_ptr<CReaderInfo>& list, const CReaderInfo& reader, LONG code)
{
  std::unique_ptr<CReaderInfo> result;
  // This picks the unique_ptr overload below, which makes a list of one record; the shared list
  // then takes it as its head or through Append.
  AppendResult(result, reader, code);
  if (list)
    list->Append(std::move(result));
  else
    list = std::move(result);
}

void AppendResult(std::unique_ptr<CReaderInfo>& list, const CReaderInfo& reader, LONG code)
{
  auto result = std::make_unique<CReaderInfo>();
  result->CopyFrom(reader, false);
  result->SetTag(code);
  if (!list)
    list = std::move(result);
  else
    list->Append(std::move(result));
}

}  // namespace userwizard

CPageUserStart::CPageUserStart(int dialogId, UINT headingId, const QString& caption)
  : CWizPageBase(dialogId), m_headingId(headingId)
{
  SetExterior(true);
  setWindowTitle(caption);
}

void CPageUserStart::OnInitPage()
{
  const UINT dialog = static_cast<UINT>(GetDialogId());
  QLabel* heading = userwizard::MakeHeading(DialogText(dialog, m_headingId), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addSpacing(heading->fontMetrics().height());
  auto* intro = new QLabel(DialogText(dialog, 65535), this);
  intro->setObjectName(QStringLiteral("introduction"));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  layout->addStretch();
}

int CPageUserStart::OnSetActive()
{
  // Posted rather than set at once, so the buttons change after the sheet has finished switching
  // pages.
  PostWizardButtons(CPropertySheetEx::PSWIZB_NEXT);
  return 0;
}
