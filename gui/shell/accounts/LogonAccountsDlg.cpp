/*
 * Lists the stored logon accounts and lets the user add, edit and remove them. The rows and the
 * loaded accounts are rebuilt together from the store, and row n of one belongs to entry n of the
 * other. Every change is saved at once, by the properties dialog or by the delete call, and a
 * successful one leads to another full rebuild, which also counts the administrators again.
 */
#include "LogonAccountsDlg.h"

#include "AccountPropertiesDlg.h"
#include "AppContext.h"
#include "BitmapButtonEx.h"
#include "DialogText.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "ResourceText.h"
#include "TextIds.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn::shell {

namespace {

constexpr UINT kAccountBitmap = 223;  // 0 both levels, 1 installer level, 2 user level
constexpr UINT kAddBitmap = 202;
constexpr UINT kRemoveBitmap = 213;

// A button's images from a strip of four 20-pixel images: normal, pushed, focused or
// hovered, disabled.
QIcon ButtonIcon(UINT bitmapId)
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, bitmapId, 20);
  QIcon icon;
  // With fewer images the icon stays empty instead of indexing past the list; the button then
  // shows no image.
  if (images.size() < 4)
    return icon;
  icon.addPixmap(images[0], QIcon::Normal, QIcon::Off);
  icon.addPixmap(images[1], QIcon::Selected, QIcon::Off);
  icon.addPixmap(images[2], QIcon::Active, QIcon::Off);
  icon.addPixmap(images[3], QIcon::Disabled, QIcon::Off);
  return icon;
}

}  // namespace

constexpr UINT kAccountsDialog = 408;  // its texts: DIALOG/408

CLogonAccountsDlg::CLogonAccountsDlg(AppContext& context, QWidget* parent) : QDialog(parent), m_context(context)
{
  setObjectName(QStringLiteral("logonAccountsDlg"));
  setWindowTitle(DialogText(kAccountsDialog, 0));
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("accounts"));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setHeaderLabels({ResourceString(text::kColumnName), ResourceString(text::kColumnLevels),
                           ResourceString(text::kColumnAdministrator)});
  m_list->header()->resizeSection(0, 130);
  m_list->header()->resizeSection(1, 90);
  m_list->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  m_list->setIconSize(QSize(16, 16));
  // Loaded before the Fill at the end, which picks each row's icon from it.
  LoadImageListBitmap(&m_images, kAccountBitmap, 16);
  FitListColumns(m_list);

  m_add = new CBitmapButtonEx(ButtonIcon(kAddBitmap), this);
  m_add->setObjectName(QStringLiteral("add"));
  m_add->setToolTip(ResourceString(text::kAddAccount));
  m_remove = new CBitmapButtonEx(ButtonIcon(kRemoveBitmap), this);
  m_remove->setObjectName(QStringLiteral("remove"));
  m_remove->setToolTip(ResourceString(text::kRemoveAccount));
  m_remove->setEnabled(false);

  auto* tools = new QHBoxLayout;
  tools->addStretch(1);
  tools->addWidget(m_add);
  tools->addWidget(m_remove);
  auto* buttons = new QDialogButtonBox(this);
  // The only button closes with accept: changes are stored as they are made, so there is nothing
  // to cancel.
  QPushButton* close = buttons->addButton(DialogText(kAccountsDialog, IDOK), QDialogButtonBox::AcceptRole);
  close->setObjectName(QStringLiteral("close"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(m_list, 1);
  layout->addWidget(buttons);
  resize(400, 300);

  connect(m_add, &QToolButton::clicked, this, &CLogonAccountsDlg::Add);
  connect(m_remove, &QToolButton::clicked, this, &CLogonAccountsDlg::Remove);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { Edit(item); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this,
          [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
  Fill();
}

CLogonAccountsDlg::~CLogonAccountsDlg() = default;

// The account stays owned by m_accounts, so the pointer is valid only until the next Fill.
CLogonAccount* CLogonAccountsDlg::AccountOf(QTreeWidgetItem* item) const
{
  // Rows and m_accounts pair up by position, which holds as long as the list is not sorted. No
  // item, or one that is not a top-level row, gives -1 and so null.
  const int row = item ? m_list->indexOfTopLevelItem(item) : -1;
  return row >= 0 && row < static_cast<int>(m_accounts.size()) ? m_accounts[row].get() : nullptr;
}

void CLogonAccountsDlg::Fill()
{
  // Rows, accounts and count are reset together: a leftover would break the pairing by position or
  // the test for a single administrator.
  m_list->clear();
  m_accounts.clear();
  m_administrators = 0;
  std::vector<std::u16string> names;
  ListLogonAccounts(names);
  for (const std::u16string& name : names) {
    auto account = std::make_unique<CLogonAccount>();
    account->Load(name);
    const DWORD rights = account->GetRights();
    QStringList types;
    if (rights & LOGON_RIGHT_USER)
      types << ResourceString(text::kUserLevel);
    if (rights & LOGON_RIGHT_INSTALLER)
      types << ResourceString(text::kInstallerLevel);
    const bool administrator = rights & LOGON_RIGHT_ADMINISTRATOR;
    if (administrator)
      ++m_administrators;
    // With the list as its parent the item is appended at the end, in step with the push_back
    // below.
    auto* item = new QTreeWidgetItem(m_list, {QString::fromStdU16String(name), types.join(QStringLiteral(", ")),
                                              ResourceString(administrator ? text::kYes : text::kNo)});
    item->setTextAlignment(2, Qt::AlignCenter);
    // Both levels, the installer level only, else the user level.
    const bool user = rights & LOGON_RIGHT_USER;
    const bool installer = rights & LOGON_RIGHT_INSTALLER;
    const int image = user && installer ? 0 : installer ? 1 : 2;
    // A missing image leaves the row without an icon.
    if (image < m_images.size())
      item->setIcon(0, QIcon(m_images[image]));
    m_accounts.push_back(std::move(account));
  }
  // The new rows come unselected, so there is nothing to remove yet.
  m_remove->setEnabled(false);
}

void CLogonAccountsDlg::Add()
{
  // Lives only for this call: the dialog saves it, and Fill loads it back from the store as a list
  // entry.
  CLogonAccount account;
  CAccountPropertiesDlg dialog(m_context, account, false, this);
  if (dialog.exec() == QDialog::Accepted)
    Fill();
}

void CLogonAccountsDlg::Edit(QTreeWidgetItem* item)
{
  CLogonAccount* account = AccountOf(item);
  if (!account)
    return;
  // The dialog edits the list's own object. Fill frees that object, so account must not be used
  // afterwards.
  CAccountPropertiesDlg dialog(m_context, *account, m_administrators == 1, this);
  if (dialog.exec() == QDialog::Accepted)
    Fill();
}

void CLogonAccountsDlg::Remove()
{
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  CLogonAccount* account = selected.isEmpty() ? nullptr : AccountOf(selected.first());
  if (!account)
    return;
  // Compared by value, as the list holds accounts it loaded itself and not the object in use. With
  // no current account the test is skipped.
  if (m_context.currentAccount && *account == *m_context.currentAccount) {
    ShowResourceMessage(*m_context.messageBox, this, text::kCannotRemoveOwnAccount, MessageIcon::Warning,
                        MessageButtons::Ok);
    return;
  }
  // Without options the question is asked, just as with warnings on; with warnings off the account
  // is deleted at once. Any answer but Yes keeps it.
  if ((!m_context.options || m_context.options->ShowWarnings) &&
      ShowResourceMessage(*m_context.messageBox, this, text::kRemoveAccountQuestion, MessageIcon::Question,
                          MessageButtons::YesNo, account->GetName()) != MessageAnswer::Yes)
    return;
  if (!DeleteLogonAccount(*account)) {
    ShowResourceMessage(*m_context.messageBox, this, text::kAccountNotSaved, MessageIcon::Warning, MessageButtons::Ok);
    return;
  }
  // Until this rebuild the deleted account still has its row and its entry in m_accounts.
  Fill();
}

}  // namespace quarn::shell
