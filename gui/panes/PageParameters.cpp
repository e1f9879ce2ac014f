// The parameters pane: reading a reader's parameters, the list by category, writing,
// defaults, export, import and printing.
#include "PageParameters.h"

#include "PaneTextIds.h"

#include "ChangeAccessCodeDlg.h"
#include "CollectionExport.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/BstrText.h"
#include "gui/shell/base/DialogText.h"
#include "gui/wizards/PageUserShared.h"

#include "AppContext.h"
#include "BackgroundCall.h"
#include "DialogLauncher.h"
#include "FileDialogService.h"
#include "FrameServices.h"
#include "LocaleService.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "ReaderInfo.h"
#include "ReaderReread.h"
#include "ResourceText.h"
#include "ShellHelpers.h"

#include "gui/shell/frame/CommandTable.h"
#include "gui/controls/PropertyCombo.h"
#include "gui/controls/PropertyDate.h"
#include "gui/controls/PropertyEdit.h"
#include "gui/controls/PropertyHyperLink.h"
#include "gui/controls/PropertyListCtrl.h"

#include "platform/registry/Registry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

using namespace quarn::shell;
using namespace quarn::panes::text;

namespace {

// Texts.

// The pane's dialog and its controls.
constexpr UINT kDialogId = 446;
constexpr UINT kApplyButton = 1551;
constexpr UINT kHintControl = 1552;

// Images: the category strip (eight 16 x 16 images) and the mark of a parameter whose
// change needs a reset of the reader.
constexpr UINT kCategoryImages = 212;
constexpr int kResetImage = 6;
constexpr UINT kPaneIcon = 309;

// Parameters with a meaning of their own to the pane.
constexpr LONG kPollTime = 19;
constexpr LONG kUserCode = nvpUserLevelPassword;            // 24
constexpr LONG kInstallerCode = nvpInstallerLevelPassword;  // 25
constexpr LONG kPrinterEnable = 31;
constexpr LONG kReaderName = nvpDeviceName;  // 38

// The transfer-settings wizard's flags: parameters, from the file named.
constexpr std::intptr_t kTransferParameters = 0x04;
// Import combines this flag with kTransferParameters into flags[0] of the wizard request (0x40 |
// 0x04 = 0x44); the page number below goes separately into flags[1].
constexpr std::intptr_t kTransferFromFile = 0x40;
constexpr std::intptr_t kTransferOptionsPage = 2;

constexpr DATE kTimeOfDayBase = 36892.0;  // 2001-01-01 00:00, the day of a parameter's time

using quarn::panes::MayChangeAtLevel;
using quarn::panes::ParameterFlag;

// A null parameter and a failed query both give -1.
LONG NumberOf(IParameter* parameter)
{
  ENVP number = nvpUnknown;
  return parameter && SUCCEEDED(parameter->get_Number(&number)) ? static_cast<LONG>(number) : -1;
}

// A value that cannot be turned into a 32-bit integer counts as 0, so a caller cannot tell a
// failed conversion from a real zero.
LONG ToLong(const VARIANT& value)
{
  CComVariant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4)))
    return 0;
  return number.lVal;
}

// Judged by the variant's type alone: plain floating-point values count as times too. AddOrUpdate
// therefore asks this only after the string, choice and bit types have been dealt with.
bool IsTime(const VARIANT& value)
{
  return value.vt == VT_DATE || value.vt == VT_R8 || value.vt == VT_R4;
}

QTime TimeOf(const VARIANT& value)
{
  CComVariant date;
  if (FAILED(VariantChangeType(&date, &value, 0, VT_R8)))
    return QTime(0, 0);
  // Only the part after the decimal point is the time of day. The absolute value covers negative
  // dates, whose fraction still counts forward from midnight. For 36892.270833 the fraction times
  // 1440 gives 390 minutes, which is 06:30.
  const double fraction = std::fabs(date.dblVal - std::trunc(date.dblVal));
  // Rounding to the nearest minute absorbs floating-point error. The remainder wraps a value just
  // before midnight: 23:59:45 rounds to minute 1440 and becomes 00:00 rather than an invalid hour
  // 24.
  const int minutes = static_cast<int>(std::lround(fraction * 24 * 60)) % (24 * 60);
  return QTime(minutes / 60, minutes % 60);
}

// The value an item holds, as the parameter takes it; VT_EMPTY for a choice item without
// a selection (which is not written).
CComVariant ParameterValueOf(CProperty& item)
{
  // The Qt type of the item's value decides the variant type, so no parameter type is needed here.
  // Strings, times and lists are taken first; whatever is left is read as an integer.
  const QVariant value = item.GetValue();
  if (value.typeId() == QMetaType::QString)
    return CComVariant(value.toString().toStdU16String());
  if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QTime) {
    const QTime time = value.typeId() == QMetaType::QTime ? value.toTime() : value.toDateTime().time();
    // The inverse of TimeOf: the minutes become a fraction of a day on top of a fixed date. 06:30
    // is 390 / 1440 = 0.270833, so 36892.270833 is written. Seconds are dropped.
    return CComVariant(kTimeOfDayBase + (time.hour() * 60 + time.minute()) / (24.0 * 60), VT_DATE);
  }
  // A list comes from an item with several choices, and its elements are bit values that are
  // joined into one mask: 1, 4 and 8 give 13. An empty list gives 0, which is written like any
  // other value.
  if (value.typeId() == QMetaType::QVariantList) {
    quint32 bits = 0;
    for (const QVariant& element : value.toList())
      bits |= static_cast<quint32>(element.toLongLong());
    return CComVariant(static_cast<int>(bits));
  }
  const int number = value.toInt();
  // A negative number means "nothing selected" only for a combo. In an edit item it can be a
  // genuine value, since AddOrUpdate allows ranges below zero, so it is passed on there.
  if (number < 0 && item.Kind() == CProperty::KindCombo)
    return CComVariant();
  return CComVariant(number);
}

}  // namespace

// ---- the window -----------------------------------------------------------------------------

CParametersWindow::CParametersWindow(CPageParameters& pane, QWidget* parent) : QWidget(parent), m_pane(pane)
{
  setObjectName(QStringLiteral("ParametersPane"));
  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("paneIcon"));
  m_icon->setPixmap(DialogIconPixmap(this, kPaneIcon, QStyle::SP_FileDialogDetailedView));
  m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  m_icon->setFixedWidth(56);

  m_list = new CPropertyListCtrl(this);
  m_list->setObjectName(QStringLiteral("propertyList"));
  // The filter catches the list's context menu event and hands it to the pane, which builds the
  // menu.
  m_list->installEventFilter(this);

  m_hint = new QLabel(DialogText(kDialogId, kHintControl), this);
  m_hint->setObjectName(QStringLiteral("hint"));
  m_hint->setWordWrap(true);
  m_hint->setForegroundRole(QPalette::PlaceholderText);

  QString applyText = DialogText(kDialogId, kApplyButton);
  if (applyText.isNull())
    applyText = QStringLiteral("&Apply");
  m_apply = new QPushButton(applyText, this);
  m_apply->setObjectName(QStringLiteral("applyButton"));
  // The button starts disabled; SetModified and UpdateRuns switch it on once there is something to
  // write.
  m_apply->setEnabled(false);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  // The icon spans both rows, so the list and the row with hint and button sit to its right. Row 0
  // and column 1 take the spare space.
  layout->addWidget(m_icon, 0, 0, 2, 1);
  layout->addWidget(m_list, 0, 1, 1, 2);
  layout->addWidget(m_hint, 1, 1);
  layout->addWidget(m_apply, 1, 2, Qt::AlignRight | Qt::AlignBottom);
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(0, 1);
}

// A low window gives up decoration before function: at 200 pixels the icon is hidden and the hint
// still shown, at 150 or less the hint goes too, and the list and the Apply button stay.
void CParametersWindow::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  m_icon->setVisible(height() > 220);
  m_hint->setVisible(height() > 150);
}

bool CParametersWindow::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == m_list && event->type() == QEvent::ContextMenu) {
    m_pane.ShowContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
    // True ends the handling of the event here, so the list does not go on to process it as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the pane -------------------------------------------------------------------------------

CPageParameters::CPageParameters(AppContext& context) : m_context(context) {}

CPageParameters::~CPageParameters()
{
  // Running writes are not waited for: each writes the rest of its values to its reader
  // without asking, switches card reading on again, and tells what it could not write.
  for (const std::shared_ptr<Run>& run : m_runs)
    run->Detach();
  // Neither is the reader's answer for the access-code dialog, nor a logon again with new codes.
  quarn::shell::CBackgroundCall::Leave(std::move(m_codeCall));
  quarn::shell::CBackgroundCall::Leave(std::move(m_logonCall));
  // m_advised is set only when Advise returned S_OK, so a subscription that never came about is
  // not taken back. This has to happen while m_database still holds the object.
  if (m_database && m_advised)
    Unadvise(m_database, m_database.p);
  UnadviseAll();
  EmptyList();
  delete m_window.data();
}

CPropertyListCtrl* CPageParameters::List() const
{
  return m_window ? m_window->List() : nullptr;
}

bool CPageParameters::Create(QWidget* parent, int)
{
  // A second call leaves the existing window alone; otherwise the signals below would be connected
  // twice and each change handled twice.
  if (m_window)
    return true;
  m_window = new CParametersWindow(*this, parent);
  m_hWnd = m_window;
  CPropertyListCtrl* list = m_window->List();
  list->SetColumnCaptions(ResourceString(kColumnParameter).left(25), ResourceString(kColumnValue).left(25));
  list->SetStyle(CPropertyListCtrl::StyleNamePercent);
  list->SetColumnWidths(40, 60);
  list->SetEmptyText(ResourceString(kNoParametersFound));
  list->SetColor(CPropertyListCtrl::ColourCategoryBack, QColor(229, 229, 229));
  list->SetColor(CPropertyListCtrl::ColourGrid, QColor(235, 235, 235));
  list->SetColor(CPropertyListCtrl::ColourMessageText, QColor(128, 128, 128));
  if (m_context.locale)
    list->SetListSeparator(m_context.locale->ListSeparator());
  // The strip serves the category icons, the reset mark of the items and the task pane. It is
  // loaded once and kept, and users of it check the size first, so a strip that failed to load
  // only costs the pictures.
  if (m_images.isEmpty())
    LoadImageListBitmap(&m_images, kCategoryImages, 16);
  connect(list, &CPropertyListCtrl::propertyChanged, this, &CPageParameters::OnPropertyChanged);
  // A typed value outside its range is not taken silently: the status bar names the range.
  connect(list, &CPropertyListCtrl::valueClamped, this, [this](CProperty* item, const QString& typed) {
    // The notice is also kept in a member, because FinishApply overwrites the status text with its
    // result and then appends the notice to it.
    m_clampNotice = ResourceString(kValueClamped, item->Name().toStdU16String(), typed.toStdU16String(),
                                   static_cast<LONG>(item->Minimum()), static_cast<LONG>(item->Maximum()),
                                   static_cast<LONG>(item->GetValue().toInt()));
    SetStatus(spMain, m_clampNotice);
  });
  connect(m_window->ApplyButton(), &QPushButton::clicked, this, &CPageParameters::Apply);
  // The window may go with its parent; the items' parameters go with it.
  connect(m_window, &QObject::destroyed, this, [this] {
    m_entries.clear();
    m_itemCount = 0;
  });
  return true;
}

// The reader that is current in the application now, which need not be the one the pane was
// activated for. Code that works on the shown reader uses m_shown or a run's target instead.
IProximityReader* CPageParameters::Reader() const
{
  return m_context.currentReader ? m_context.currentReader->GetReader() : nullptr;
}

void CPageParameters::SetStatus(int pane, const QString& text)
{
  if (m_context.frame)
    m_context.frame->SetStatusText(pane, text);
}

// Without a database, or when the query fails, the answer is "not collecting", so callers go on
// instead of waiting.
bool CPageParameters::IsCollecting() const
{
  ECollectingStatus status = csUnknown;
  return m_database && SUCCEEDED(m_database->get_IsCollectingParameters(&status)) && status == csBusy;
}

// Sets the button from the flag alone. UpdateRuns sets the same button from this flag and the
// running writes together.
void CPageParameters::SetModified(bool modified)
{
  m_modified = modified;
  if (m_window)
    m_window->ApplyButton()->setEnabled(modified);
}

void CPageParameters::UpdateTaskPane()
{
  if (!m_context.frame)
    return;
  ITaskPane& pane = m_context.frame->GetTaskPane();
  // The task pane is built from nothing each time, so repeated activation does not pile up
  // sections.
  pane.RemoveAllPanes();
  ITaskPaneSection* tasks = pane.AddPane(ResourceString(kTaskParametersHeader), QIcon());
  tasks->AddCommand(ResourceString(kTaskDefaults), kMenuSetDefaults, QIcon());
  tasks->AddCommand(ResourceString(kTaskSaveParameters), ID_FILE_SAVE, QIcon());
  const QIcon resetMark = m_images.size() > kResetImage ? QIcon(m_images[kResetImage]) : QIcon();
  ITaskPaneSection* info = pane.AddPane(ResourceString(kTaskParameterInformation), resetMark);
  info->AddText(ResourceString(kNeedResetInfo));
  if (m_context.AccountLevel() == static_cast<int>(LOGON_LEVEL_USER))
    info->AddText(ResourceString(kInstallerParametersInfo));
}

// Switches the pane to the current reader: it drops the old database, takes the new one,
// subscribes to its events and starts reading. The result is false if there is no reader or its
// database cannot be had; m_active is then not set here.
bool CPageParameters::Activate()
{
  // Must be known before the parameters are read, because AddOrUpdate leaves out the time zone
  // parameters by it.
  m_hideTimeZones = UseTimeSchemes();
  UpdateTaskPane();
  SetStatus(spCount, QString());
  SetStatus(spMain, ResourceString(kRetrievingParameters));
  IProximityReader* reader = Reader();
  if (!reader)
    return false;
  // A pane activated again without Deactivate still holds the former database. The subscription is
  // ended first, since that needs the object, and the pointer is emptied so that it can receive
  // the new one below.
  if (m_database) {
    if (m_advised)
      Unadvise(m_database, m_database.p);
    m_advised = false;
    m_database.Release();
  }
  if (FAILED(reader->get_ParameterDatabase(&m_database))) {
    m_database.Release();
    return false;
  }
  m_active = true;
  // RunTarget starts from a copy of m_shown and adds the record's details only if the record in it
  // is the current one. The record, API and database must therefore be filled in before the call
  // below.
  m_shown = {};
  m_shown.record = m_context.currentReader;
  m_shown.api = reader;
  m_shown.database = m_database;
  m_shown = RunTarget();  // the record's serial number, name and codes as they are now
  if (m_database) {
    if (m_window)
      m_window->setEnabled(true);
    // The subscription comes before the reading, because a collection reports its progress and its
    // end through events and OnProcessFinished is what fills the list.
    m_advised = Advise(m_database, m_database.p) == S_OK;
    // Not forced, so parameters collected earlier are shown at once, and a collection that is
    // already running is left to finish.
    ReadParameters(false, true);
  } else if (m_window) {
    m_window->setEnabled(false);
  }
  // This reaches categories that ReadParameters has put in the list already. When a collection is
  // still to come the list is empty here, and LoadCategories reads the expanded state itself
  // later.
  ApplyViewState();
  UpdateRuns();
  return true;
}

// Leaves the reader but keeps the window and its list. The offer to write changes comes first,
// because Apply does nothing once m_active is false and takes its target from m_shown.
bool CPageParameters::Deactivate(int flag)
{
  // While the changes are being written nothing is asked: the run writes on to its end and
  // tells what it could not write.
  if (m_modified && flag == 0 && !IsApplying() && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, nullptr, kParametersChanged, MessageIcon::Information,
                          MessageButtons::YesNoCancel) == MessageAnswer::Yes)
    Apply();
  m_active = false;
  // With m_shown emptied and m_active false, Shows is false for every run. UpdateRuns then tells
  // the runs that they are no longer shown, and their end will not touch the list.
  m_shown = {};
  UpdateRuns();
  SetModified(false);
  if (m_context.frame)
    m_context.frame->GetStatusProgressBar().Hide();
  SetStatus(spMain, ResourceString(kReady));
  SetStatus(spCount, QString());
  if (m_database) {
    m_database->CancelCollectingParameters();
    if (m_advised)
      Unadvise(m_database, m_database.p);
    m_advised = false;
    m_database.Release();
  }
  if (m_window)
    m_window->unsetCursor();
  // Works here because the categories are still in the list; Deactivate does not empty it.
  SaveViewState();
  return true;
}

// Stores one DWORD for each category under its caption, 1 for expanded and 0 for collapsed. A
// category whose caption changes, for instance with the language, starts with a value of its own.
void CPageParameters::SaveViewState()
{
  CPropertyListCtrl* list = List();
  if (!list)
    return;
  CRegistry view;
  if (view.Open(HKEY_CURRENT_USER, quarn::settings::kViewKey, CRegistry::OpenCreate) != ERROR_SUCCESS)
    return;
  for (int c = 0; c < list->Model()->CategoryCount(); ++c) {
    const PropertyCategory* category = list->Model()->Category(c);
    view.SetDWORD(reinterpret_cast<LPCWSTR>(category->name.utf16()), category->expanded ? 1 : 0);
  }
}

void CPageParameters::ApplyViewState()
{
  CPropertyListCtrl* list = List();
  if (!list)
    return;
  CRegistry view;
  const bool open = view.Open(HKEY_CURRENT_USER, quarn::settings::kViewKey) == ERROR_SUCCESS;
  for (int c = 0; c < list->Model()->CategoryCount(); ++c) {
    PropertyCategory* category = list->Model()->Category(c);
    // Expanded is the default when there is no stored state to read. Only a stored 1 expands; any
    // other number collapses.
    DWORD expanded = 1;
    if (open)
      view.QueryDWORD(reinterpret_cast<LPCWSTR>(category->name.utf16()), expanded);
    category->expanded = expanded == 1;
  }
  list->Rebuild();
}

// Builds the categories from the registry: each subkey gives one category with a text number and
// an image index, and its own subkeys, named by decimal numbers, list the parameters that belong
// to it. Without the root key there are no categories, and AddOrUpdate then shows no parameter.
void CPageParameters::LoadCategories()
{
  m_categories.clear();
  CRegistry root;
  if (root.Open(HKEY_LOCAL_MACHINE, quarn::settings::kParametersKey) != ERROR_SUCCESS)
    return;
  std::vector<std::u16string> keys;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    // EnumKey takes the buffer's size in this variable and returns the name's length in it, so it
    // is set anew on each turn.
    DWORD size = 256;
    if (root.EnumKey(index, name, &size) != ERROR_SUCCESS)
      break;
    keys.emplace_back(name, size);
  }
  // The leading numbers of the key names order the categories.
  std::sort(keys.begin(), keys.end(), [](const std::u16string& a, const std::u16string& b) {
    // The names are compared as text, not as numbers: "02" comes before "10", but "2" would come
    // after it. The leading numbers need the same number of digits to sort as numbers do.
    return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) < 0;
  });
  CRegistry view;
  const bool viewOpen = view.Open(HKEY_CURRENT_USER, quarn::settings::kViewKey) == ERROR_SUCCESS;
  CPropertyListCtrl* list = List();
  for (const std::u16string& keyName : keys) {
    CRegistry key;
    if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::KeyPath(quarn::settings::kParametersKey, keyName).c_str()) !=
        ERROR_SUCCESS)
      continue;
    DWORD textId = 0;
    DWORD image = 0;
    // A key that lacks either value is passed over whole. Its parameters then belong to no
    // category unless another key lists them too.
    if (key.QueryDWORD(u"CategoryTextID", textId) != ERROR_SUCCESS ||
        key.QueryDWORD(u"ImageID", image) != ERROR_SUCCESS)
      continue;
    Category category;
    category.key = keyName;
    category.caption = ResourceString(textId).left(260);
    if (category.caption.isNull())
      category.caption = QStringLiteral("<Category %1>").arg(static_cast<LONG>(textId));
    category.image = static_cast<int>(image);
    for (DWORD index = 0;; ++index) {
      char16_t name[256];
      DWORD size = 256;
      if (key.EnumKey(index, name, &size) != ERROR_SUCCESS)
        break;
      bool ok = false;
      // Only names that are entirely a decimal number count as parameter numbers; other subkeys
      // are ignored.
      const LONG number = QString::fromUtf16(name, size).toLong(&ok, 10);
      if (ok)
        category.numbers.push_back(number);
    }
    DWORD expanded = 1;
    if (viewOpen)
      view.QueryDWORD(reinterpret_cast<LPCWSTR>(category.caption.utf16()), expanded);
    if (list) {
      // An image index outside the strip gives the category an empty icon instead of reading past
      // the end.
      const QIcon icon = category.image >= 0 && category.image < m_images.size() ? QIcon(m_images[category.image])
                                                                                 : QIcon();
      // This index ties the category to its place in the list. FillList shifts it when empty
      // categories are removed and sets it to -1 for those that went.
      category.listIndex = list->AddCategory(category.caption, icon, 0, expanded == 1);
    }
    m_categories.push_back(std::move(category));
  }
}

// The entries point at items held by the list, so they are cleared before DeleteAll takes the
// items away. An item pointer obtained earlier must not be used after this call.
void CPageParameters::EmptyList()
{
  m_entries.clear();
  m_itemCount = 0;
  m_categories.clear();
  if (CPropertyListCtrl* list = List())
    list->DeleteAll();
}

// Empties the list and fills it again by one of two ways. Unless forced, parameters already
// collected are shown at once; otherwise a collection is started and the list stays empty until
// OnProcessFinished. True means filled or started, not that values are there. With keepRunning a
// collection in progress is left alone and the result is false.
bool CPageParameters::ReadParameters(bool force, bool keepRunning)
{
  if (!m_database || (keepRunning && IsCollecting()))
    return false;
  EmptyList();
  if (m_window)
    m_window->ApplyButton()->setEnabled(false);
  ECollectingStatus status = csUnknown;
  m_database->get_IsCollectingParameters(&status);
  CComPtr<ICollection> parameters;
  LONG count = 0;
  // The list holds the parameters either way: refresh, save and print follow it, also when it
  // shows what an earlier collection left in the API.
  m_requested = kLastParameter;
  // The conditions run from left to right, so the collection is fetched only when the database
  // reports it as complete. A complete but empty one counts as nothing and leads to a new
  // collection.
  if (!force && status == csCollected && SUCCEEDED(m_database->get_Parameters(&parameters)) && parameters &&
      SUCCEEDED(parameters->get_Count(&count)) && count > 0) {
    FillList();
    return true;
  }
  LONG collected = 0;
  return SUCCEEDED(m_database->CollectParameters(VARIANT_TRUE, static_cast<ENVP>(kFirstParameter),
                                                 static_cast<ENVP>(kLastParameter), &collected));
}

// Turns the database's current collection into list items. It adds to what is there, so a caller
// that wants a fresh list calls EmptyList first, as ReadParameters and OnProcessFinished do.
void CPageParameters::FillList()
{
  CPropertyListCtrl* list = List();
  CComPtr<ICollection> parameters;
  if (!list || !m_database || FAILED(m_database->get_Parameters(&parameters)) || !parameters)
    return;
  list->SetMessageText(ResourceString(kRetrievingParameters));
  list->setUpdatesEnabled(false);
  // Categories are loaded only into a list without rows; otherwise a second fill would show them
  // twice. They must be there before the loop, since AddOrUpdate skips a parameter that has no
  // category.
  if (list->Model()->rowCount() == 0)
    LoadCategories();
  CComVariant item;
  // Anything but S_OK ends the walk, the end of the collection as well as an error, so what was
  // read up to then is still shown.
  for (HRESULT hr = parameters->get_FirstItem(&item); hr == S_OK; hr = parameters->get_NextItem(&item)) {
    if (CComQIPtr<IParameter> parameter = CComQIPtr<IParameter>(item.vt == VT_DISPATCH ? item.pdispVal : nullptr))
      AddOrUpdate(parameter);
    // The variant is used again to receive the next item, so the reference it holds is released
    // first.
    item.Clear();
  }
  // Categories that stayed empty go; the later ones move up.
  for (size_t c = m_categories.size(); c-- > 0;) {
    Category& category = m_categories[c];
    const PropertyCategory* shown = category.listIndex >= 0 ? list->Model()->Category(category.listIndex) : nullptr;
    if (!shown || !shown->items.isEmpty())
      continue;
    list->RemoveCategory(category.listIndex);
    for (Category& later : m_categories)
      if (later.listIndex > category.listIndex)
        --later.listIndex;
    category.listIndex = -1;
  }
  list->setUpdatesEnabled(true);
  list->SetMessageText(QString());
  SetStatus(spMain, ResourceString(kReady));
}

// Returns null for a number that is not in the list. Code that waits for a run or a dialog looks
// its item up again through this, because the list may have been refilled in the meantime.
CProperty* CPageParameters::ItemOf(LONG number) const
{
  for (const Entry& entry : m_entries)
    if (entry.number == number)
      return entry.item;
  return nullptr;
}

// Shows one parameter: an item the list has already gets the new value, otherwise a new item is
// made whose kind follows from the parameter's type, choices and flags. FillList calls it for each
// parameter, OnProcessInfo for a changed one and FinishApply for the mode parameter.
void CPageParameters::AddOrUpdate(IParameter* parameter)
{
  CPropertyListCtrl* list = List();
  if (!list || !parameter || !m_database)
    return;
  const LONG number = NumberOf(parameter);
  ENVPType type = ntUnknown;
  parameter->get_Type(&type);
  const bool readOnly = ParameterFlag(parameter, &IParameter::get_IsReadOnly);
  const bool password = ParameterFlag(parameter, &IParameter::get_IsPassword);
  const bool resetRequired = ParameterFlag(parameter, &IParameter::get_IsResetRequired);
  CComVariant value, maximum, minimum;
  parameter->get_Value(&value);
  parameter->get_Max(&maximum);
  parameter->get_Min(&minimum);
  SHORT size = 0;
  parameter->get_Size(&size);
  CComBSTR description;
  parameter->get_Description(&description);
  // The database object also answers for the named choices of a parameter. Without that interface
  // nothing is added or updated.
  CComQIPtr<_IParameterInfo> info(m_database.p);
  if (!info)
    return;
  if (m_hideTimeZones && (number == nvpTimezoneNightToDayMarker || number == nvpTimezoneDayToNightMarker ||
                          number == nvpTimezoneWeekscheme))
    return;

  // An item the list has already takes the new value.
  for (Entry& entry : m_entries) {
    if (entry.number != number)
      continue;
    CProperty* item = entry.item;
    switch (item->Kind()) {
    case CProperty::KindEdit:
      item->SetValue(value.vt == VT_BSTR ? QVariant(FromBstr(CComBSTR(value.bstrVal))) : QVariant(ToLong(value)));
      break;
    case CProperty::KindCombo:
      item->SetValue(ToLong(value));
      break;
    case CProperty::KindMultiCombo:
      // The detour through an unsigned 32-bit number keeps the highest bit from spreading: a LONG
      // of -2147483648 becomes the mask 2147483648 instead of a negative 64-bit value.
      static_cast<CPropertyCombo*>(item)->SetCheckedMask(static_cast<qlonglong>(static_cast<quint32>(ToLong(value))));
      break;
    case CProperty::KindDate:
      static_cast<CPropertyDate*>(item)->SetFormat(QStringLiteral("HH:mm"));
      static_cast<CPropertyDate*>(item)->SetTime(TimeOf(value));
      break;
    default:
      break;
    }
    // The entry switches to the object just delivered, so later writes and printing use that one.
    // This also happens for kinds whose value is left alone above, such as the link of an access
    // code.
    entry.parameter = parameter;
    list->viewport()->update();
    return;
  }

  // Its category: the key that lists the number.
  int categoryIndex = -1;
  // The first category in sorted order that lists the number wins. One with index -1 was removed
  // as empty and is passed over. A parameter without a category gets no entry, so Apply does not
  // write it either.
  for (const Category& category : m_categories)
    if (category.listIndex >= 0 &&
        std::find(category.numbers.begin(), category.numbers.end(), number) != category.numbers.end()) {
      categoryIndex = category.listIndex;
      break;
    }
  if (categoryIndex < 0)
    return;

  const QString name = FromBstr(description);
  LONG valueCount = 0;
  if (type == ntUnsignedNumber || type == ntBitflags)
    if (FAILED(info->GetParamValueCount(number, &valueCount)))
      valueCount = 0;
  CProperty* item = nullptr;
  // The order of these branches matters. A string password becomes a masked edit here, while a
  // numeric password gets as far as the link branch only if it has no choices, is no bit field and
  // does not hold a time.
  if (type == ntString) {
    auto* edit = static_cast<CPropertyEdit*>(list->AddProperty(categoryIndex, name, CPropertyListCtrl::TypeEdit));
    edit->SetValue(value.vt == VT_BSTR ? FromBstr(CComBSTR(value.bstrVal)) : QString());
    // The upper bound is one below the reported size: a size of 17 gives 16. The maximum with 0
    // keeps a size of 0 from giving -1.
    edit->SetRange(0, std::max<int>(0, size - 1));
    if (password)
      edit->SetPasswordChar(u'*');
    item = edit;
  } else if ((type == ntUnsignedNumber || type == ntBitflags) && valueCount > 0) {
    const bool several = type == ntBitflags;
    auto* combo = static_cast<CPropertyCombo*>(list->AddProperty(
        categoryIndex, name, several ? CPropertyListCtrl::TypeMultiCombo : CPropertyListCtrl::TypeCombo));
    const quint32 bits = static_cast<quint32>(ToLong(value));
    for (LONG index = 0; index < valueCount; ++index) {
      LONG choice = 0;
      LONG textId = 0;
      CComBSTR text;
      // A choice that cannot be read is left out; the others are still offered.
      if (info->GetParamValueInfo(number, index, VARIANT_TRUE, &choice, &textId, &text) != S_OK)
        continue;
      if (!several)
        combo->AddChoice(FromBstr(text), choice);
      else if (choice == 0)
        combo->SetNoneText(FromBstr(text));
      else
        combo->AddChoice(FromBstr(text), choice, (static_cast<quint32>(choice) & bits) != 0);
    }
    // The value is set once the choices are in, so that it can be matched to one of them.
    if (!several)
      combo->SetValue(ToLong(value));
    item = combo;
  } else if (type == ntBitflags) {
    auto* combo = static_cast<CPropertyCombo*>(
        list->AddProperty(categoryIndex, name, CPropertyListCtrl::TypeMultiCombo));
    const quint32 bits = static_cast<quint32>(ToLong(value));
    // Without named choices the maximum serves as the mask of usable bits, and each is offered
    // under its number. A maximum of 7 gives 1, 2 and 4; with a value of 5, 1 and 4 are ticked.
    const quint32 all = static_cast<quint32>(ToLong(maximum));
    for (int bit = 0; bit < 32; ++bit) {
      const quint32 mask = 1u << bit;
      if (all & mask)
        combo->AddChoice(QString::number(mask), static_cast<int>(mask), (bits & mask) != 0);
    }
    item = combo;
  } else if (IsTime(value)) {
    auto* date = static_cast<CPropertyDate*>(list->AddProperty(categoryIndex, name, CPropertyListCtrl::TypeTime));
    date->SetFormat(QStringLiteral("HH:mm"));
    date->SetTime(TimeOf(value));
    item = date;
  } else if (password) {
    auto* link = static_cast<CPropertyHyperLink*>(
        list->AddProperty(categoryIndex, name, CPropertyListCtrl::TypeHyperLink));
    link->SetLinkText(ResourceString(kChangeAccessCode));
    // The link shows only its fixed text, while the code itself is kept as the item's value.
    // AskAccessCode reads it from there as the current code.
    link->SetValue(static_cast<qlonglong>(static_cast<quint32>(ToLong(value))));
    item = link;
  } else {
    auto* edit = static_cast<CPropertyEdit*>(list->AddProperty(categoryIndex, name, CPropertyListCtrl::TypeEdit));
    LONG low = ToLong(minimum);
    LONG high = ToLong(maximum);
    // A negative maximum is taken as "no upper limit". A minimum of 0 with a maximum of -1 gives
    // the range -2147483647 to 2147483647; a minimum of 5 stays and gives 5 to 2147483647.
    if (high < 0) {
      high = 2147483647;
      if (low == 0)
        low = -2147483647;
    }
    edit->SetRange(low, high);
    edit->SetValue(static_cast<int>(ToLong(value)));
    item = edit;
  }
  if (!item)
    return;
  // What the account's logon level may not change is shown as fixed.
  item->SetReadOnly(readOnly || !MayChangeAtLevel(parameter, m_context.AccountLevel()));
  if (resetRequired && m_images.size() > kResetImage)
    item->SetImage(QIcon(m_images[kResetImage]));
  // From here on the item takes part in updating, writing, defaults and printing, all of which go
  // through m_entries.
  m_entries.push_back(Entry{item, parameter, number});
  ++m_itemCount;
}

// ---- process events -------------------------------------------------------------------------

HRESULT CPageParameters::OnProcessStarted(EProcessType type, IDispatch*)
{
  // Collecting and uploading are the two processes that show progress; others are acknowledged and
  // ignored.
  if (type != ptCollectingParameters && type != ptUploading)
    return S_OK;
  if (m_context.frame) {
    IStatusProgress& progress = m_context.frame->GetStatusProgressBar();
    progress.Show(true);
    progress.SetRange(0, 100, 1);
    progress.SetPos(0);
  }
  if (type == ptCollectingParameters) {
    if (CPropertyListCtrl* list = List())
      list->SetMessageText(ResourceString(kRetrievingParameters));
    if (m_window)
      m_window->setCursor(Qt::WaitCursor);
  }
  return S_OK;
}

HRESULT CPageParameters::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType, const VARIANT& info)
{
  // A subtype of 0 carries the progress as a number, which fits the range of 0 to 100 set in
  // OnProcessStarted.
  if ((type == ptCollectingParameters || type == ptUploading) && subType == 0) {
    if (m_context.frame)
      m_context.frame->GetStatusProgressBar().SetPos(static_cast<int>(ToLong(info)));
  } else if (type == ptParameterdatabaseChange && (subType & sptItemMask) == sptItemModified) {
    // A changed parameter reaches the list at once. After ReadParameters has emptied the list
    // there are no categories, so such events add nothing until OnProcessFinished builds the whole
    // list.
    CComQIPtr<IParameter> parameter(info.vt == VT_DISPATCH ? info.pdispVal : nullptr);
    if (parameter)
      AddOrUpdate(parameter);
  }
  return S_OK;
}

HRESULT CPageParameters::OnProcessFinished(EProcessType type, IDispatch*, HRESULT)
{
  if (type != ptCollectingParameters && type != ptUploading)
    return S_OK;
  if (m_context.frame)
    m_context.frame->GetStatusProgressBar().Hide();
  SetStatus(spMain, ResourceString(kReady));
  SetStatus(spCount, QString());
  if (type == ptCollectingParameters) {
    if (m_window)
      m_window->unsetCursor();
    UpdateRuns();  // the wait cursor stays while writes run
    if (CPropertyListCtrl* list = List())
      list->SetMessageText(QString());
    // Only what the collection gave is shown: a failed collection leaves the list empty
    // rather than starting another one.
    ECollectingStatus status = csUnknown;
    if (m_database && SUCCEEDED(m_database->get_IsCollectingParameters(&status)) && status == csCollected) {
      // Emptying the list first makes FillList load the categories again, including those that
      // were removed as empty the last time.
      EmptyList();
      FillList();
    }
  }
  return S_OK;
}

// ---- changes --------------------------------------------------------------------------------

void CPageParameters::OnPropertyChanged(CProperty* item)
{
  for (Entry& entry : m_entries) {
    if (entry.item != item)
      continue;
    // Activating the link of an access code arrives here as a change too. It opens the dialog and
    // does not mark the pane as modified at this point, because the code is written by a run of
    // its own and not by Apply.
    if (ParameterFlag(entry.parameter, &IParameter::get_IsPassword) && item->Kind() == CProperty::KindHyperLink) {
      ChangeAccessCode(entry.number);
      return;
    }
    break;
  }
  SetModified(true);
}

// Asks the reader for its bypass options, if the record does not know them yet, and then opens the
// dialog. The query runs in the background, so the second half is in AskAccessCode, which checks
// whether the pane still shows the same reader.
void CPageParameters::ChangeAccessCode(LONG number)
{
  if (IsApplying() || !m_active)
    return;
  const Run::Target target = RunTarget();
  // This makes IsApplying true, so UpdateRuns locks the list and commands are refused until the
  // dialog has been dealt with.
  m_askingCode = true;
  UpdateRuns();
  if (!target.record || target.record->KnowsBypassOptions()) {
    AskAccessCode(target, number);
    return;
  }
  if (!m_codeCall)
    m_codeCall = std::make_unique<quarn::shell::CBackgroundCall>();
  const CComPtr<IProximityReader> api = target.api;
  const bool started = m_codeCall->Start([this, target, api, number]() -> quarn::shell::CBackgroundCall::Done {
    // This part only talks to the reader, through its own reference to the API object. Everything
    // that touches the pane or the record is in the function it returns, which runs when the
    // answer is there.
    const bool bypass = CReaderInfo::ReadBypassOptions(api);
    return [this, target, bypass, number] {
      if (Shows(target))
        target.record->SetBypassOptions(bypass);
      AskAccessCode(target, number);
    };
  });
  // If the query cannot be started the dialog still opens, only without the options having been
  // read.
  if (!started)
    AskAccessCode(target, number);
}

void CPageParameters::AskAccessCode(const Run::Target& target, LONG number)
{
  // Cleared first, so that UpdateRuns on the early way out unlocks the list again.
  m_askingCode = false;
  const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                  [number](const Entry& e) { return e.number == number; });
  if (!m_window || entry == m_entries.end() || !Shows(target)) {
    // The pane or the reader changed while the reader was asked.
    UpdateRuns();
    return;
  }
  const LONG current = static_cast<LONG>(entry->item->GetValue().toLongLong());
  // The parameter and the name are copied before the dialog runs. While it is open events are
  // still handled and the list may be refilled, which would leave the entry found above invalid.
  const CComPtr<IParameter> parameter = entry->parameter;
  const std::u16string name = entry->item->Name().toStdU16String();
  CChangeAccessCodeDlg dialog(m_context, current, false, m_window);
  dialog.SetSkipOldCode(target.record->HasBypassOptions());
  m_askingCode = true;
  const bool accepted = dialog.exec() == QDialog::Accepted;
  m_askingCode = false;
  if (!accepted) {
    SetModified(true);
    UpdateRuns();
    return;
  }
  // The code goes to the reader the dialog was opened for, whatever is shown now.
  const LONG code = dialog.NewCode();
  // The item shows the new code before it is written; FinishAccessCode puts the old one back from
  // write.previous if the reader did not take it.
  if (CProperty* item = Shows(target) ? ItemOf(number) : nullptr)
    item->SetValue(static_cast<qlonglong>(static_cast<quint32>(code)));
  Run::Write write;
  write.parameter = parameter;
  write.value = CComVariant(static_cast<int>(code));
  write.previous = CComVariant(static_cast<int>(current));
  write.number = number;
  write.name = name;
  if (!StartRun(Run::Kind::AccessCode, target, {write}))
    UpdateRuns();
}

void CPageParameters::FinishAccessCode(Run& run)
{
  // An access-code run is started with exactly one write, so the first is the only one.
  const Run::Write& write = run.Writes().front();
  if (run.Written() == 0) {
    // The reader keeps its code: so do the item and the parameter.
    if (CProperty* item = Shows(run.GetTarget()) ? ItemOf(write.number) : nullptr)
      item->SetValue(static_cast<qlonglong>(static_cast<quint32>(ToLong(write.previous))));
    write.parameter->put_Value(write.previous);
    return;
  }
  // For the current reader the new code is also used for a new logon; for another one it only goes
  // into that reader's record.
  if (run.IsCurrentReader())
    StoreAccessCodes(run.Codes());
  else
    run.StoreCodesInRecord();
  if (Shows(run.GetTarget()) && m_database)
    SetStatus(spMain, ResourceString(kAccessCodeChanged, write.name));
}

void CPageParameters::StoreAccessCodes(const std::vector<std::pair<LONG, LONG>>& codes)
{
  CReaderInfo* record = m_context.currentReader;
  if (!record || codes.empty())
    return;
  for (const auto& [number, code] : codes)
    record->SetPassword(number == kInstallerCode ? llInstaller : llUser, code);
  record->Save();
  LogOnAgain();
}

bool CPageParameters::IsRereading() const
{
  return m_reread && m_reread->IsRunning();
}

bool CPageParameters::IsLoggingOnAgain() const
{
  return m_logonCall && m_logonCall->IsRunning();
}

// Logs on to the current reader with the codes now in its record. Only one logon runs at a time: a
// request during a running one sets m_logonAgain, and however many come in, a single further logon
// follows.
void CPageParameters::LogOnAgain()
{
  CReaderInfo* record = m_context.currentReader;
  if (!record)
    return;
  if (!m_logonCall)
    m_logonCall = std::make_unique<quarn::shell::CBackgroundCall>();
  if (m_logonCall->IsRunning()) {
    m_logonAgain = true;  // with the codes stored now, once the running logon is over
    return;
  }
  // What the logon needs is gathered from the record here, before the background call, whose first
  // part then works on these copies and the API reference.
  const ReaderLogonContext logon = userwizard::LogonContext(m_context, m_window);
  const ReaderLogonRequest request = PrepareReaderLogon(*record, logon);
  const CComPtr<IProximityReader> api = record->GetReader();
  const LONG serial = record->GetSerialNumber();
  m_logonCall->Start([this, record, api, serial, request, logon]() -> quarn::shell::CBackgroundCall::Done {
    // Logged off first (in its application only), then on with the stored code.
    std::optional<ESoftwareMode> mode;
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    if (api && SUCCEEDED(api->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE) {
      ESoftwareMode known = request.knownMode;
      INT version = 0;
      if (api->_GetSoftwareMode(&known, &version, VARIANT_FALSE) == S_OK)
        mode = known;
      // If the mode could not be read, the mode known from the request decides whether to log off.
      if (known == smApplication)
        api->Logoff();
    }
    const ReaderLogonReadout readout = RunReaderLogon(request);
    return [this, record, api, serial, mode, readout, logon] {
      // Only while the same reader is current.
      CReaderInfo* current = m_context.currentReader;
      // The record, its API object and the serial number must all be the same, because a record
      // can be given another reader while the logon runs. Otherwise the outcome is dropped.
      if (current == record && current->GetReader() == api && current->GetSerialNumber() == serial) {
        if (mode)
          current->SetSoftwareMode(*mode);
        FinishReaderLogon(*current, readout, false, logon);
        current->Save();
      }
      if (m_logonAgain) {
        m_logonAgain = false;
        LogOnAgain();
      }
    };
  });
}

// Describes the shown reader for a run that may outlast the pane's interest in it. The stored
// record is a copy held by a shared pointer, so later changes to the live record do not reach the
// run.
CPageParameters::Run::Target CPageParameters::RunTarget() const
{
  Run::Target target = m_shown;
  // The record as it is now, while it is the current one.
  if (target.record && target.record == m_context.currentReader) {
    target.serial = target.record->GetSerialNumber();
    target.name = target.record->GetName();
    target.stored = std::make_shared<CReaderInfo>();
    target.stored->CopyFrom(*target.record, false);
  }
  return target;
}

// True only while the pane is active and the current reader, the shown reader and the target agree
// in record, API object and serial number. The ends of runs and background calls ask this before
// they touch the list.
bool CPageParameters::Shows(const Run::Target& target) const
{
  const CReaderInfo* current = m_context.currentReader;
  return m_active && current && current == m_shown.record && current == target.record && m_shown.api == target.api &&
         m_shown.serial == target.serial && current->GetReader() == target.api &&
         current->GetSerialNumber() == target.serial;
}

// Runs for readers other than the shown one do not count, so the user can work on one reader while
// another is still being written.
bool CPageParameters::IsApplying() const
{
  return m_askingCode || std::any_of(m_runs.begin(), m_runs.end(),
                                     [this](const std::shared_ptr<Run>& run) { return Shows(run->GetTarget()); });
}

// Brings the runs and the controls into line with what is shown. It has to be called after any
// change to m_runs, m_askingCode, m_active or m_shown.
void CPageParameters::UpdateRuns()
{
  for (const std::shared_ptr<Run>& run : m_runs)
    run->SetShown(Shows(run->GetTarget()));
  if (!m_window)
    return;
  const bool applying = IsApplying();
  m_window->List()->setEnabled(!applying);
  m_window->ApplyButton()->setEnabled(m_modified && !applying);
  if (applying)
    m_window->setCursor(Qt::WaitCursor);
  else if (!IsCollecting())
    m_window->unsetCursor();
}

bool CPageParameters::StartRun(Run::Kind kind, Run::Target target, std::vector<Run::Write> writes)
{
  quarn::panes::IParameterApplyHost* host = this;
  auto run = std::make_shared<Run>(m_context, kind, std::move(target), std::move(writes), host);
  // The run is listed before it starts, so the pane is locked and the run knows whether it is
  // shown from the beginning. If it cannot start it is taken out again and the pane unlocked.
  m_runs.push_back(run);
  UpdateRuns();
  if (run->Start())
    return true;
  m_runs.pop_back();
  UpdateRuns();
  return false;
}

void CPageParameters::ApplyEnded(Run& run)
{
  const auto held = std::find_if(m_runs.begin(), m_runs.end(),
                                 [&run](const std::shared_ptr<Run>& r) { return r.get() == &run; });
  if (held != m_runs.end())
    m_runs.erase(held);
  UpdateRuns();
  switch (run.GetKind()) {
  case Run::Kind::Apply:
    FinishApply(run);
    break;
  case Run::Kind::AccessCode:
    FinishAccessCode(run);
    break;
  case Run::Kind::Defaults:
    FinishDefaults(run);
    break;
  }
}

// Collects the values of the editable items, not just the changed ones, and hands them to a run.
// The outcome comes later through ApplyEnded and FinishApply.
void CPageParameters::Apply()
{
  if (!m_window || !m_active || IsApplying())
    return;
  std::vector<Run::Write> writes;
  m_clampNotice.clear();  // a value put into its range on the way sets it again
  for (const Entry& entry : m_entries) {
    // Access codes change only through their dialog, which writes them at once; what the
    // logon level may not change is not written.
    if (entry.item->Kind() == CProperty::KindHyperLink || entry.item->IsReadOnly())
      continue;
    CComVariant value = ParameterValueOf(*entry.item);
    if (value.vt == VT_EMPTY)
      continue;
    Run::Write write;
    write.parameter = entry.parameter;
    write.value = std::move(value);
    write.number = entry.number;
    write.name = entry.item->Name().toStdU16String();
    writes.push_back(std::move(write));
  }
  StartRun(Run::Kind::Apply, RunTarget(), std::move(writes));
}

// True only if the reset dialog ran and returned 1; FinishApply reads the parameters again only
// then.
bool CPageParameters::ResetReader(Run& run)
{
  // The reset dialog resets the current reader: another one is told that it needs it.
  if (!run.IsCurrentReader()) {
    run.TellReset();
    return false;
  }
  if (!m_context.launcher)
    return false;
  DialogRequest request;
  request.id = DialogId::ResetReader;
  request.flags[0] = 1;  // start at once
  request.flags[1] = 0;  // not into the boot loader
  return m_context.launcher->Run(m_window, request) == 1;
}

// Completes a run of Apply in two parts: first what concerns the reader itself, its name, reset
// and codes, which is done even if the pane has moved on, then the list and the status text, which
// are touched only if the pane still shows that reader.
void CPageParameters::FinishApply(Run& run)
{
  if (run.NameWritten() && m_context.frame) {
    if (run.IsCurrentReader() && run.Identity())
      run.GetTarget().record->SetReader(run.GetTarget().api, *run.Identity());
    m_context.frame->RefreshReaderView(false);
    m_context.frame->UpdateReaderStatus();
  }
  if (run.ResetNeeded() && ResetReader(run) && Shows(run.GetTarget()))
    DoCommand(pcRefresh, {}, 0);
  if (run.IsCurrentReader())
    StoreAccessCodes(run.Codes());
  else
    run.StoreCodesInRecord();
  if (!m_database || !Shows(run.GetTarget()))
    return;  // the pane was left, or shows another reader: this one's list is not shown
  // The focus leaves the Apply button, which is disabled now unless a write failed.
  if (m_window)
    m_window->List()->setFocus(Qt::TabFocusReason);
  // After a failed write the pane stays modified, so Apply remains available for another try.
  SetModified(run.Failed());
  if (run.Mode())
    AddOrUpdate(run.Mode());
  if (CPropertyListCtrl* list = List())
    list->Rebuild();
  if (m_context.frame)
    m_context.frame->RefreshReaderView(false);
  // A value put into its range on the way keeps its notice after the result.
  const QString result = ResourceString(run.Failed() ? kParametersNotWritten : kParametersWritten);
  SetStatus(spMain, m_clampNotice.isEmpty() ? result : result + QStringLiteral("  ") + m_clampNotice);
}

void CPageParameters::SetDefaults()
{
  if (!m_active || IsApplying())
    return;
  if (m_context.messageBox && ShowResourceMessage(*m_context.messageBox, m_window, kConfirmSetToDefault,
                                                  MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  // These writes carry no value; the run's kind, Defaults, decides what is done with them.
  // Read-only items are included here, unlike in Apply.
  std::vector<Run::Write> writes;
  for (const Entry& entry : m_entries) {
    Run::Write write;
    write.parameter = entry.parameter;
    write.number = entry.number;
    write.name = entry.item->Name().toStdU16String();
    writes.push_back(std::move(write));
  }
  // The network poll time, which no category shows, is found on the worker.
  DWORD resetPollTime = 1;
  CRegistry settings;
  if (settings.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    settings.QueryDWORD(u"ResetPollTimeParameter", resetPollTime);
  if (resetPollTime != 0 && m_database) {
    Run::Write pollTime;
    pollTime.number = kPollTime;
    writes.push_back(std::move(pollTime));
  }
  StartRun(Run::Kind::Defaults, RunTarget(), std::move(writes));
}

void CPageParameters::FinishDefaults(Run& run)
{
  if (run.ResetNeeded())
    ResetReader(run);
  if (!Shows(run.GetTarget()))
    return;  // another reader's list stays as it is
  SetModified(false);
  // Forced, because what was collected before the defaults were written is out of date.
  ReadParameters(true, true);
}

// ---- commands -------------------------------------------------------------------------------

bool CPageParameters::QueryCommand(int command, int menuId, qintptr)
{
  // While the shown reader is being written every command is off, so nothing can replace the list
  // the run belongs to.
  if (IsApplying())
    return false;
  switch (command) {
  case pcOpen:
    // m_requested is set by ReadParameters, so these commands become available once a reading has
    // been asked for, even if the list is still empty.
    return m_requested > 0 && !IsRereading();
  case pcSaveAs:
  case pcPrint:
  case pcPrintDialog:
  case pcPrintPreview:
  case pcRefresh:
    return m_requested > 0;
  case pcMenuCommand:
    return menuId == kMenuSetDefaults;
  default:
    return false;
  }
}

bool CPageParameters::DoCommand(int command, const QVariant& argument, qintptr)
{
  if (IsApplying())
    return false;
  switch (command) {
  case pcOpen:
    return !IsRereading() && Import();
  case pcSaveAs:
    return Export();
  case pcPrint:
    return Print(false, false);
  case pcPrintDialog:
    return Print(false, true);
  case pcPrintPreview:
    return Print(true, false);
  case pcRefresh:
    // A refresh ignores both what was collected earlier and a collection in progress, and asks for
    // a new one.
    return ReadParameters(true, false);
  case pcMenuCommand:
    // The menu id arrives in the argument here, whereas QueryCommand gets it as a parameter of its
    // own.
    if (argument.toInt() != kMenuSetDefaults)
      return false;
    SetDefaults();
    return true;
  default:
    return false;
  }
}

bool CPageParameters::Export()
{
  if (!m_database || !m_context.fileDialog)
    return false;
  DWORD extra = 0;
  if (m_context.messageBox) {
    const MessageAnswer answer = ShowResourceMessage(*m_context.messageBox, m_window, kConfirmSaveExtended,
                                                     MessageIcon::Question, MessageButtons::YesNoCancel);
    if (answer == MessageAnswer::Cancel)
      return false;
    // Yes keeps the extended data, No adds the flag for simple data, and Cancel has already left.
    // Without a message box service the extended form is written.
    if (answer == MessageAnswer::No)
      extra = ftSimpleData;
  }
  const auto target = AskExportTarget(m_window, *m_context.fileDialog, kParameterFilesFilter);
  if (!target)
    return false;
  // Any file type other than CSV is written as XML, and the flag for simple data is added to
  // either.
  const DWORD type = (target->fileType == ftCSV ? ftCSV : ftXML) | extra;
  CComQIPtr<IXMLBase> xml(m_database.p);
  // A database without the XML interface is reported to the user like a failed write.
  const HRESULT hr = xml ? xml->Download(CComBSTR(target->path.toStdU16String()), static_cast<EFileType>(type))
                         : E_NOINTERFACE;
  if (FAILED(hr) && m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, m_window, kErrorSavingFile, MessageIcon::Error,
                        MessageButtons::OkCancel);
  return SUCCEEDED(hr);
}

bool CPageParameters::Import()
{
  if (!m_context.fileDialog || !m_context.launcher)
    return false;
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Open;
  request.defaultSuffix = QStringLiteral("xml");
  request.confirmOverwrite = true;
  if (const auto filter = FindResourceText(kParameterFilesFilter))
    request.filters = FilterListFromText(QString::fromStdU16String(std::u16string(*filter)));
  const auto chosen = m_context.fileDialog->Run(m_window, request);
  if (!chosen || chosen->path.isEmpty())
    return false;
  DialogRequest wizard;
  wizard.id = DialogId::TransferSettingsWizard;
  wizard.flags[0] = kTransferFromFile | kTransferParameters;
  wizard.flags[1] = kTransferOptionsPage;
  wizard.text = chosen->path;
  // Only a result of 1 counts as carried out. After anything else the reader is not read again.
  if (m_context.launcher->Run(nullptr, wizard) != 1)
    return false;
  if (!m_reread)
    m_reread = std::make_unique<quarn::shell::CReaderReread>(m_context.currentReader);
  m_reread->Start();
  return true;
}

// Builds the HTML page from the list's categories and items, so the print follows the order on
// screen. The texts come from the parameters and not from the items: a value typed but not yet
// written is not taken from the list.
QString CPageParameters::PrintPage() const
{
  QString page = QStringLiteral(
      "<html><head><meta http-equiv=\"MSThemeCompatible\" content=\"Yes\">"
      "<meta http-equiv=\"Content-Language\" content=\"en-us\">"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "<link rel='stylesheet' href='res:STYLESHEET.CSS' type='text/css'></head>"
      "<body topmargin=\"0\" leftmargin=\"0\"><table border='0' cellspacing='0' cellpadding='0' width='100%'>");
  CPropertyListCtrl* list = List();
  if (list) {
    PropertyListModel* model = list->Model();
    for (int c = 0; c < model->CategoryCount(); ++c) {
      const PropertyCategory* category = model->Category(c);
      page += QStringLiteral("<tr><td colspan='2' class='infotitle'>%1</td></tr>").arg(category->name.toHtmlEscaped());
      for (int index : category->items) {
        const CProperty* item = model->Item(index);
        const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                        [item](const Entry& e) { return e.item == item; });
        if (entry == m_entries.end() || !entry->parameter)
          continue;
        // The API's texts: a password parameter's value comes masked.
        CComBSTR description, value;
        entry->parameter->get_Description(&description);
        entry->parameter->get_ValueDescription(&value);
        // Both texts are put in by one call of arg, so a "%2" inside a description is printed as
        // it is and not taken for the place of the value. Both are escaped, as they may contain
        // characters with a meaning in HTML.
        page += QStringLiteral(
                    "<tr><td valign='top' width='50%' class='infoitem'>%1</td>"
                    "<td valign='top' width='50%' class='infovalue'>%2</td></tr>")
                    .arg(FromBstr(description).toHtmlEscaped(), FromBstr(value).toHtmlEscaped());
      }
      page += QStringLiteral("<tr><td colspan='2' height='20px'></td></tr>");
    }
  }
  page += QStringLiteral("</table></body></html>");
  return page;
}

bool CPageParameters::Print(bool preview, bool prompt)
{
  if (!m_context.frame)
    return false;
  PanePrintJob job;
  const QString reader = m_context.currentReader ? QString::fromStdU16String(m_context.currentReader->GetName())
                                                 : QString();
  job.header = ResourceString(kParameters) + QStringLiteral(" - ") + reader + QStringLiteral("&b&p - &P");
  job.footer = QStringLiteral("&b&d");
  job.preview = preview;
  job.prompt = prompt;
  // Building the page asks the API for two texts per parameter, so the wait cursor covers just
  // that step and is gone before a print dialog can open.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString page = PrintPage();
  QApplication::restoreOverrideCursor();
  // The function holds its own copy of the page, so it stays usable however late the printer asks
  // for the file.
  return m_context.frame->GetPrinter().Print(m_window, job, [page](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(page.toUtf8()) >= 0;
  });
}

void CPageParameters::ShowContextMenu(const QPoint& globalPos)
{
  QMenu menu(m_window);
  QAction* refresh = menu.addAction(MenuText(kMenuRefresh));
  refresh->setEnabled(QueryCommand(pcRefresh, 0, 0));
  QAction* print = menu.addAction(MenuText(kMenuPrint));
  print->setEnabled(QueryCommand(pcPrint, 0, 0));
  // Closing the menu without a choice gives a null action, which matches neither comparison, so
  // nothing happens.
  QAction* chosen = menu.exec(globalPos);
  if (chosen == refresh)
    DoCommand(pcRefresh, {}, 0);
  else if (chosen == print)
    DoCommand(pcPrintDialog, {}, 0);
}

void PlugParametersPane(CPaneTable& table, AppContext& context)
{
  // The factory keeps a reference to the context, so the context has to outlive the table and the
  // panes made from it.
  table.Plug(PaneKind::Parameters,
             [&context](bool) -> std::unique_ptr<CPaneBase> { return std::make_unique<CPageParameters>(context); });
}
