#include "ReaderView.h"

#include "FolderBar.h"
#include "NavigationHistory.h"
#include "ReaderLocations.h"
#include "ReaderReadiness.h"
#include "ReaderViewKinds.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/TextIds.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPersistentModelIndex>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quarn::shell {

using namespace readerview;

namespace {

constexpr int kGroupLimit = 16;
constexpr int kHeaderHeight = 60;
constexpr UINT kViewSizeMenu = 323;
constexpr int kMaxReaderName = 24;
constexpr int kItemRole = Qt::UserRole;
constexpr int kIndentRole = Qt::UserRole + 1;
constexpr const char16_t* kSettingsKey = u"Software\\Tarvelo\\Quarn";

QString Text(UINT id) { return ResourceString(id); }

DWORD GetUserSetting(const char16_t* name, DWORD fallback)
{
  CRegistry key;
  DWORD value = fallback;
  if (key.Open(HKEY_CURRENT_USER, kSettingsKey) == ERROR_SUCCESS)
    key.QueryDWORD(name, value);
  return value;
}

void SetUserSetting(const char16_t* name, DWORD value)
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS)
    key.SetDWORD(name, value);
}

QString SchemeName(int id)
{
  CTimeSchemeInfo scheme;
  return scheme.Load(static_cast<SHORT>(id)) ? QString::fromStdU16String(scheme.GetName()) : QString();
}

// The view a location shows first, given the view shown before.
int DefaultView(int location, int previous, bool useTimeSchemes)
{
  switch (location) {
    case kStart:
    case kSearch:
      return location;
    case kAccessControl:
      return useTimeSchemes ? kTimeScheme : 0;
    case kReader:
      switch (previous) {
        case kAllConfigurationEvents: return kReaderConfigurationEvents;
        case kAllAllEvents: return kReaderAllEvents;
        case kAllUserGroup: return kReaderUserGroup;
        case kAllAllUsers: return kReaderAllUsers;
        default: return kReaderSecurityEvents;
      }
    case kAllReaders:
      switch (previous) {
        case kReaderUserGroup: return kAllUserGroup;
        case kReaderAllUsers: return kAllAllUsers;
        case kReaderConfigurationEvents: return kAllConfigurationEvents;
        case kReaderAllEvents: return kAllAllEvents;
        default: return kAllSecurityEvents;
      }
    case kNetwork:
      return kNetworkInformation;
    default:
      return 0;
  }
}

// Whether the reader keeps an event (events true) or user database the program can show.
bool IsDatabaseAvailable(CReaderInfo& record, bool events)
{
  IProximityReader* reader = record.GetReader();
  if (!reader)
    return false;
  // The mode the record knows; only an unknown one is asked of the reader (a reader command).
  if (record.GetSoftwareMode() == smUnknown) {
    ESoftwareMode mode = smUnknown;
    if (FAILED(reader->get_SoftwareMode(&mode)))
      return false;
    if (mode == smApplication || mode == smBootloader)
      record.SetSoftwareMode(mode);
  }
  if (record.GetSoftwareMode() != smApplication)
    return false;
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  if (FAILED(reader->get_IsLoggedOn(&loggedOn)) || loggedOn != VARIANT_TRUE)
    return false;
  if (record.GetSoftwareConfiguration() == 255) {
    ESoftwareConfiguration configuration = scBasic;
    if (FAILED(reader->get_SoftwareConfiguration(&configuration)))
      return false;
    record.SetSoftwareConfiguration(configuration);
  }
  if (record.GetSoftwareConfiguration() == scBasic)
    return false;
  if (events) {
    CComPtr<IEventDatabase> database;
    return reader->get_EventDatabase(&database) == S_OK && database;
  }
  CComPtr<IUserDatabase> database;
  return reader->get_UserDatabase(&database) == S_OK && database;
}

// The pane shown for a kind that no layer plugged in: the view's name on a plain page.
class CPlaceholderPane : public CPaneBase {
public:
  ~CPlaceholderPane() override { delete m_hWnd.data(); }
  bool Create(QWidget* parent, int) override
  {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    label->setObjectName(QStringLiteral("placeholderPane"));
    m_hWnd = label;
    return true;
  }
  void SetTitle(const QString& title)
  {
    if (auto* label = qobject_cast<QLabel*>(m_hWnd.data()))
      label->setText(title);
  }
};

// Tree labels: only what canEdit allows is edited; endEdit says whether the label is kept.
class CLabelDelegate : public QStyledItemDelegate {
public:
  CLabelDelegate(std::function<bool(const QModelIndex&)> canEdit,
                 std::function<bool(const QModelIndex&, const QString&)> endEdit, QObject* parent)
    : QStyledItemDelegate(parent), m_canEdit(std::move(canEdit)), m_endEdit(std::move(endEdit))
  {
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    if (!m_canEdit(index))
      return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      line->setMaxLength(kMaxReaderName);
    return editor;
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
  {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line && m_endEdit(index, line->text()))
      model->setData(index, line->text());
  }

private:
  std::function<bool(const QModelIndex&)> m_canEdit;
  std::function<bool(const QModelIndex&, const QString&)> m_endEdit;
};

// Items show their indent in the drop-down list.
class CIndentDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QStyleOptionViewItem indented(option);
    indented.rect.setLeft(option.rect.left() + 16 * index.data(kIndentRole).toInt());
    QStyledItemDelegate::paint(painter, indented, index);
  }
};

}  // namespace

namespace readerview {

// The panes the view creates on first use.
enum PaneSlot { psHtml, psUsersOne, psEventsOne, psParameters, psTimeSchemes, psUsersAll, psEventsAll, psCount };

}  // namespace readerview

using Location = CReaderLocations::Location;

struct CReaderViewAdvanced::Private {
  CReaderViewAdvanced& q;
  AppContext& context;
  const CPaneTable& panes;
  QPointer<QWidget> paneHost;

  int mode = 0;
  int viewKind = 0;
  CPaneBase* active = nullptr;
  std::unique_ptr<CPaneBase> pane[psCount];
  std::unique_ptr<CPlaceholderPane> placeholder[psCount];
  QPointer<QWidget> shownWindow;
  CPaneBase* announcedPane = nullptr;
  QPointer<QWidget> announcedWindow;

  QComboBox* combo = nullptr;
  QTreeWidget* tree = nullptr;
  CFolderBar* bar = nullptr;
  QMenu* viewMenu = nullptr;  // the folder bar's view-size menu (menu 323 of the language module)
  QList<QPixmap> images16, images24, images32, images48;
  QString header;
  CReaderLocations locations;  // the list's entries; the selected one's views are shown

  QTreeWidgetItem* tempTreeItem = nullptr;
  CFolderItem* tempFolderItem = nullptr;
  bool addingTemp = false;
  bool useTimeSchemes = false;
  bool building = false;  // the views are being cleared or filled

  CNavigationHistory history;
  bool navigating = false;  // a history entry is being shown again: it is not recorded

  QString captionTitle, captionSub;
  int captionImage = -1;

  // Reader logons and the first reads of a reader's facts run on a worker; the view is
  // busy (its controls disabled) meanwhile.
  std::unique_ptr<CBackgroundCall> logonCall;
  // The locations' readers (logons with the stored codes, addresses, names, serial numbers)
  // and the names read again, and a reader's new name, also on workers.
  std::unique_ptr<CBackgroundCall> buildCall;
  std::unique_ptr<CBackgroundCall> namesCall;
  std::unique_ptr<CBackgroundCall> renameCall;
  unsigned buildGeneration = 0;  // counts the builds asked for
  bool namesAgain = false;       // the names were asked for while a read ran
  CReaderReadiness readiness;  // what the workers found of the locations' readers
  unsigned locationsGeneration = 0;  // counts the clearings of the location records
  unsigned viewsGeneration = 0;      // counts the clearings of the tree and folder bar
  bool busy = false;

  Private(CReaderViewAdvanced& view, AppContext& ctx, const CPaneTable& table, QWidget* host)
    : q(view), context(ctx), panes(table), paneHost(host)
  {
  }

  ReaderLogonContext LogonContext()
  {
    ReaderLogonContext logon;
    logon.level = context.AccountLevel();
    logon.synchronizeClock = context.options && context.options->SynchronizeClock;
    logon.launcher = context.launcher;
    logon.owner = q.window();
    logon.currentReader = context.currentReader;
    return logon;
  }
  void Warn(UINT textId)
  {
    if (context.messageBox)
      ShowResourceMessage(*context.messageBox, &q, textId, MessageIcon::Warning, MessageButtons::Ok);
  }
  QIcon Image(int index) const
  {
    return index >= 0 && index < images16.size() ? QIcon(images16[index]) : QIcon();
  }
  static CReaderInfo* ReaderOf(const ViewItem& item)
  {
    return (item.kind & kReaderBit) && item.object > 0 ? reinterpret_cast<CReaderInfo*>(item.object) : nullptr;
  }
  Location* Selected() const { return locations.Selected(); }

  // ---- caption and status ----------------------------------------------------------------

  // A null part keeps the part given before; image -1 keeps the image.
  void SetCaption(const QString& title, const QString& sub, int image)
  {
    if (!title.isNull())
      captionTitle = title;
    if (!sub.isNull())
      captionSub = sub;
    if (image != -1)
      captionImage = image;
    QString text = captionTitle;
    if (!captionSub.isEmpty())
      text += (text.isEmpty() ? QString() : QStringLiteral(" \u00bb ")) + captionSub;
    emit q.captionChanged(text, Image(captionImage));
  }
  void UpdateReaderStatus()
  {
    if (context.frame)
      context.frame->UpdateReaderStatus();
  }

  // ---- reader logon away from the GUI thread -----------------------------------------------

  bool AnyCallRunning() const
  {
    for (const auto* call : {&logonCall, &buildCall, &namesCall, &renameCall})
      if (*call && (*call)->IsRunning())
        return true;
    return false;
  }
  // Busy while any of the workers runs (a worker's result runs after it stopped counting).
  void SetBusy(bool on)
  {
    on = on || AnyCallRunning();
    if (on == busy)
      return;
    busy = on;
    combo->setEnabled(!on && locations.ReaderCount() > 0);
    if (tree)
      tree->setEnabled(!on);
    if (bar)
      bar->setEnabled(!on);
    if (on)
      q.setCursor(Qt::BusyCursor);
    else
      q.unsetCursor();
    emit q.busyChanged(on);
  }

  using Readiness = CReaderReadiness::Outcome;
  using ViewFacts = CReaderReadiness::Facts;

  // Logs the record's reader on and reads the facts its views need, on a worker; then runs
  // on the GUI thread with the outcome (the logon dialog, when one is needed, shows first).
  // Nothing runs when the record went meanwhile. False (nothing started) while another
  // logon runs.
  bool PrepareReader(CReaderInfo* record, std::function<void(Readiness)> then)
  {
    const ReaderLogonRequest request = PrepareReaderLogon(*record, LogonContext());
    const unsigned generation = locationsGeneration;
    const bool started = logonCall->Start([this, request, record, generation, then]() -> CBackgroundCall::Done {
      const ReaderLogonReadout readout = RunReaderLogon(request);
      ViewFacts facts;
      if (readout.loggedOn)
        facts = CReaderReadiness::ReadFacts(request.reader);
      return [this, request, record, generation, readout, facts, then] {
        if (generation != locationsGeneration) {
          SetBusy(false);
          return;
        }
        const bool loggedOn = FinishReaderLogon(*record, readout, true, LogonContext());
        if (const auto outcome = CReaderReadiness::AfterLogon(*record, loggedOn, readout, facts)) {
          Prepared(record, *outcome, facts, then);
          return;
        }
        // Logged on through the dialog: the facts are read now, on the worker too.
        const bool again = logonCall->Start([this, request, record, generation, then]() -> CBackgroundCall::Done {
          const ViewFacts read = CReaderReadiness::ReadFacts(request.reader);
          return [this, record, generation, read, then] {
            if (generation != locationsGeneration) {
              SetBusy(false);
              return;
            }
            Prepared(record, CReaderReadiness::AfterFacts(read), read, then);
          };
        });
        if (!again)
          Prepared(record, Readiness::Unreadable, ViewFacts{}, then);
      };
    });
    if (started)
      SetBusy(true);
    return started;
  }
  void Prepared(CReaderInfo* record, Readiness outcome, const ViewFacts& facts,
                const std::function<void(Readiness)>& then)
  {
    readiness.Keep(*record, outcome, facts);
    SetBusy(false);
    then(outcome);
  }

  // ---- locations ---------------------------------------------------------------------------

  // The list's rows: the entries in order, each with its index and indent.
  void FillCombo()
  {
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (int index = 0; index < locations.Count(); ++index) {
      const Location& location = locations.At(index);
      combo->addItem(Image(location.item.image), location.text);
      combo->setItemData(index, index, kItemRole);
      combo->setItemData(index, location.indent, kIndentRole);
    }
  }

  void ClearLocations()
  {
    {
      const QSignalBlocker blocker(combo);
      combo->clear();
    }
    context.currentReader = nullptr;
    context.currentNetwork = nullptr;
    readiness.Clear();
    ++locationsGeneration;
    locations.Clear();
  }

  // The readers are logged on with their stored codes and their records read on a worker;
  // meanwhile the list holds the start entry only and the view is busy. A build asked for
  // while one runs starts again once it ends.
  void BuildLocations()
  {
    ++buildGeneration;
    if (!context.api) {
      FillLocations(nullptr);
      return;
    }
    ClearViews();
    ClearLocations();
    locations.SetStartOnly();
    FillCombo();
    {
      const QSignalBlocker blocker(combo);
      combo->setCurrentIndex(0);
    }
    ShowStart();
    StartBuild();
  }

  void StartBuild()
  {
    if (buildCall->IsRunning())
      return;  // its end sees the newer generation and starts again
    CComPtr<IApplication> api = context.api;
    const ReaderLogonContext logon = LogonContext();
    const unsigned generation = buildGeneration;
    const bool started = buildCall->Start([this, api, logon, generation]() -> CBackgroundCall::Done {
      auto built = std::make_shared<CReaderLocations::Networks>(CReaderLocations::Read(api, logon));
      return [this, built, generation] {
        if (generation != buildGeneration || context.api == nullptr) {
          SetBusy(false);
          if (context.api)
            StartBuild();  // the locations were asked for again meanwhile
          return;
        }
        FillLocations(built.get());
        SetBusy(false);
      };
    });
    if (started)
      SetBusy(true);
    else
      FillLocations(nullptr);
  }

  // The start entry selected and its view shown.
  void ShowStart()
  {
    locations.Select(0);
    viewKind = kStart;
    SetCaption(QStringLiteral(""), QString(), -1);
    BuildViews();
    ShowDirect(kStart, 15);
  }

  // Fills the list with the networks and readers a worker read (null: none).
  void FillLocations(CReaderLocations::Networks* built)
  {
    ClearViews();
    ClearLocations();
    const QSignalBlocker blocker(combo);
    const bool read = context.api && built;
    if (read && built->failed) {
      Warn(text::kErrorNetworks);
      combo->setEnabled(false);
      return;
    }
    locations.Fill(read ? std::move(built->networks) : std::vector<CReaderLocations::Network>{}, useTimeSchemes);
    FillCombo();
    combo->setEnabled(locations.ReaderCount() > 0);
    combo->setCurrentIndex(0);
    ShowStart();
    q.resizeEvent(nullptr);
  }

  // Selects entry index in the list and changes to it; a failed change restores the list.
  bool SelectLocationEntry(int index)
  {
    {
      const QSignalBlocker blocker(combo);
      combo->setCurrentIndex(index);
    }
    return ChangeLocation();
  }

  void RestoreLocationEntry()
  {
    const QSignalBlocker blocker(combo);
    for (int row = 0; row < combo->count(); ++row)
      if (combo->itemData(row, kItemRole).toInt() == locations.SelectedIndex()) {
        combo->setCurrentIndex(row);
        return;
      }
  }

  // admitted: the reader of the entry was just logged on by a worker. A reader not known
  // to be usable is logged on first, on a worker: the change then ends later (false unless
  // it ended by the time this returns).
  bool ChangeLocation(bool admitted = false)
  {
    const int row = combo->currentIndex();
    const int index = row >= 0 ? combo->itemData(row, kItemRole).toInt() : -1;
    if (index < 0 || index >= locations.Count())
      return false;
    Location& location = locations.At(index);
    QString title = QStringLiteral("");
    switch (location.item.kind) {
      case kStart:
        ShowDirect(kStart, 15);
        break;
      case kSearch:
        ShowDirect(kSearch, 13);
        break;
      case kReader:
        if (!admitted && !readiness.IsReady(*location.reader, context.AccountLevel())) {
          const bool started = PrepareReader(location.reader.get(), [this, row, index](Readiness outcome) {
            if (combo->currentIndex() != row || combo->itemData(row, kItemRole).toInt() != index)
              return;  // another entry was chosen meanwhile
            if (outcome != Readiness::Ready) {
              Warn(text::kErrorContactingReader);
              RestoreLocationEntry();
              return;
            }
            ChangeLocation(true);
          });
          if (!started)
            RestoreLocationEntry();
          return started && locations.SelectedIndex() == index;  // true when it ended meanwhile
        }
        title = QString::fromStdU16String(location.reader->GetName());
        break;
      case kAllReaders:
        title = Text(text::kAllReaders);
        break;
      case kNetwork:
        context.currentNetwork = location.network.get();
        title = QString::fromStdU16String(location.network->name);
        break;
      default:
        break;
    }
    locations.Select(index);
    SetCaption(title, QString(), -1);
    UpdateReaderStatus();
    viewKind = location.item.kind;
    BuildViews();
    context.currentReader = location.item.kind == kReader ? location.reader.get() : nullptr;
    return true;
  }

  // ---- views -------------------------------------------------------------------------------

  struct Group {
    QTreeWidgetItem* treeItem = nullptr;
    CFolder* folder = nullptr;
  };

  Group AddGroup(const QString& text, int kind, int image)
  {
    ViewItem item;
    item.kind = kind;
    item.image = image;
    Group group;
    if (mode == 2) {
      group.folder = bar->AddFolder(bar->GetFolderCount(), text, image, QVariant::fromValue(item));
      return group;
    }
    QTreeWidgetItem* root = tree->topLevelItem(0);
    if (!root) {
      root = new QTreeWidgetItem(tree, QStringList(QStringLiteral("Access Control")));
      root->setIcon(0, Image(0));
      root->setData(0, kItemRole, QVariant::fromValue(ViewItem{0, 0, 0, 0}));
    }
    group.treeItem = new QTreeWidgetItem(root, QStringList(text));
    group.treeItem->setIcon(0, Image(image));
    group.treeItem->setData(0, kItemRole, QVariant::fromValue(item));
    root->setExpanded(true);
    return group;
  }

  void AddItem(const Group& group, const QString& text, int kind, int image, qintptr object = 0, int extra = 0)
  {
    const ViewItem item{kind, object, extra, image};
    if (group.folder) {
      group.folder->AddItem((1 << 28) - 1, text, image, QVariant::fromValue(item));
      return;
    }
    auto* treeItem = new QTreeWidgetItem(group.treeItem, QStringList(text));
    treeItem->setIcon(0, Image(image));
    treeItem->setData(0, kItemRole, QVariant::fromValue(item));
    if (kind == kReader)
      treeItem->setFlags(treeItem->flags() | Qt::ItemIsEditable);
    group.treeItem->setExpanded(true);
  }

  void AddUserGroupItems(const Group& group, int kind, qintptr object)
  {
    if (!useTimeSchemes) {
      for (int extra = 0; extra < 3; ++extra)
        AddItem(group, Text(text::kNormalUsers + extra), kind, 5, object, extra);
      return;
    }
    const auto schemes = LoadTimeSchemeList(false);
    for (const CTimeSchemeInfo* s = schemes.get(); s; s = s->GetNext())
      AddItem(group, QString::fromStdU16String(s->GetName()), kind, 5, object, s->GetId());
  }

  void ClearViews()
  {
    ++viewsGeneration;
    building = true;
    tempTreeItem = nullptr;
    tempFolderItem = nullptr;
    if (tree)
      tree->clear();
    if (bar)
      bar->RemoveAllFolders();
    building = false;
  }

  void BuildViews()
  {
    int previousExtra = -1;
    const int previousKind = q.GetCurrentView(&previousExtra);
    BuildViews(previousKind, previousExtra);
  }
  // Fills the views of the selected location and selects the view shown before (or the
  // location's default).
  void BuildViews(int previousKind, int previousExtra)
  {
    ClearViews();
    Location* location = Selected();
    if (!location || (mode == 1 && !tree) || (mode == 2 && !bar))
      return;
    building = true;
    const ViewItem& entry = location->item;
    switch (entry.kind) {
      case kStart: {
        const Group group = AddGroup(Text(text::kInformation), kGroupInformation, 11);
        AddItem(group, Text(text::kWelcome), kStart, 11);
        header.clear();
        break;
      }
      case kSearch: {
        const Group group = AddGroup(Text(text::kSearchResults), kGroupSearch, 13);
        AddItem(group, Text(text::kSearchResults), kSearch, 13);
        header.clear();
        break;
      }
      case kAccessControl: {
        if (useTimeSchemes) {
          const Group group = AddGroup(Text(text::kTimeSchemes), kGroupTimeSchemes, 12);
          const auto schemes = LoadTimeSchemeList(false);
          for (const CTimeSchemeInfo* s = schemes.get(); s; s = s->GetNext())
            AddItem(group, QString::fromStdU16String(s->GetName()), kTimeScheme, 12, s->GetId(), s->GetId());
        }
        header.clear();
        break;
      }
      case kReader: {
        CReaderInfo* record = location->reader.get();
        const qintptr object = reinterpret_cast<qintptr>(record);
        // The databases only of a reader whose facts a worker read: no reader command here.
        const bool known = readiness.FactsRead(*record);
        if (known && IsDatabaseAvailable(*record, true)) {
          const Group group = AddGroup(Text(text::kEvents), kGroupEvents, 9);
          AddItem(group, Text(text::kSecurityEvents), kReaderSecurityEvents, 7, object);
          AddItem(group, Text(text::kConfigurationEvents), kReaderConfigurationEvents, 8, object);
          AddItem(group, Text(text::kAllEvents), kReaderAllEvents, 9, object);
        }
        if (known && IsDatabaseAvailable(*record, false)) {
          const Group group = AddGroup(Text(text::kUsers), kGroupUsers, 5);
          AddUserGroupItems(group, kReaderUserGroup, object);
          AddItem(group, Text(text::kAllUsers), kReaderAllUsers, 6, object);
        }
        const Group group = AddGroup(Text(text::kConfiguration), kGroupConfiguration, 10);
        AddItem(group, Text(text::kReaderInformation), kReader, 2, object);
        AddItem(group, Text(text::kParameters), kReaderParameters, 10, object);
        SetReaderHeader(*record);
        break;
      }
      case kAllReaders: {
        Group group = AddGroup(Text(text::kEvents), kGroupEvents, 9);
        AddItem(group, Text(text::kSecurityEvents), kAllSecurityEvents, 7);
        AddItem(group, Text(text::kConfigurationEvents), kAllConfigurationEvents, 8);
        AddItem(group, Text(text::kAllEvents), kAllAllEvents, 9);
        group = AddGroup(Text(text::kUsers), kGroupUsers, 5);
        AddUserGroupItems(group, kAllUserGroup, 0);
        AddItem(group, Text(text::kAllUsers), kAllAllUsers, 6);
        header = ResourceString(text::kHeaderAllReaders, static_cast<LONG>(locations.ReaderCount()));
        break;
      }
      case kNetwork: {
        const Group group = AddGroup(Text(text::kConfiguration), kGroupConfiguration, 10);
        AddItem(group, Text(text::kNetworkInformation), kNetworkInformation, 0, entry.object);
        header = ResourceString(text::kHeaderNetwork, static_cast<LONG>(location->network->portNumber));
        break;
      }
      default:
        header.clear();
        break;
    }
    building = false;
    q.update();
    const int fallback = DefaultView(entry.kind, previousKind, useTimeSchemes);
    if (!(previousKind && previousExtra != -1 && q.SelectView(previousKind, previousExtra)) &&
        !q.SelectView(fallback, -1)) {
      // A reader without an event or user database (boot loader, basic configuration) has
      // no events view: it opens on its information page. A location that offers no view
      // at all shows nothing rather than leaving another location's pane on screen.
      if (!(entry.kind == kReader && q.SelectView(kReader, -1)))
        ShowNothing();
    }
    q.resizeEvent(nullptr);
  }

  void SetReaderHeader(CReaderInfo& record)
  {
    IProximityReader* reader = record.GetReader();
    CComPtr<IReaderNetwork> network;
    if (!reader || FAILED(reader->get_Network(&network)) || !network)
      return;
    const CNetworkInfo info(network);
    header = ResourceString(text::kHeaderReader, info.name.c_str(), static_cast<LONG>(record.GetNetworkAddress()));
  }

  // ---- view selection ----------------------------------------------------------------------

  // The pane slot and the folder value of a view kind; psCount for a group or unknown kind.
  static PaneSlot SlotOf(const ViewItem& item, int* value, QString* page)
  {
    *value = 0;
    switch (item.kind) {
      case kStart: *page = QStringLiteral("StartPage.htm"); return psHtml;
      case kSearch: *page = QStringLiteral("SearchResults.htm"); return psHtml;
      case kReader: *page = QStringLiteral("ReaderInfo.htm"); return psHtml;
      case kAllReaders: *page = QStringLiteral("AllReaders.htm"); return psHtml;
      case kNetwork:
      case kNetworkInformation: *page = QStringLiteral("NetworkInfo.htm"); return psHtml;
      case kAllSecurityEvents:
      case kAllConfigurationEvents: *value = item.kind - kAllSecurityEvents; return psEventsAll;
      case kAllAllEvents: *value = 255; return psEventsAll;
      case kAllUserGroup: *value = item.extra; return psUsersAll;
      case kAllAllUsers: *value = -1; return psUsersAll;
      case kReaderUserGroup: *value = item.extra; return psUsersOne;
      case kReaderAllUsers: *value = -1; return psUsersOne;
      case kReaderSecurityEvents:
      case kReaderConfigurationEvents: *value = item.kind - kReaderSecurityEvents; return psEventsOne;
      case kReaderAllEvents: *value = 255; return psEventsOne;
      case kReaderParameters: return psParameters;
      case kTimeScheme: *value = static_cast<SHORT>(item.object & 0xFFFF); return psTimeSchemes;
      default: return psCount;
    }
  }
  static PaneKind KindOf(PaneSlot slot)
  {
    switch (slot) {
      case psUsersOne:
      case psUsersAll: return PaneKind::Users;
      case psEventsOne:
      case psEventsAll: return PaneKind::Events;
      case psParameters: return PaneKind::Parameters;
      case psTimeSchemes: return PaneKind::TimeSchemes;
      default: return PaneKind::HtmlView;
    }
  }

  // The pane object of a slot, made on first use; the place-holder when nobody plugged the kind in.
  CPaneBase* PaneOf(PaneSlot slot, const QString& title)
  {
    if (!pane[slot]) {
      const PaneKind kind = KindOf(slot);
      if (panes.Has(kind))
        pane[slot] = panes.Make(kind, slot == psUsersAll || slot == psEventsAll);
    }
    if (pane[slot])
      return pane[slot].get();
    if (!placeholder[slot])
      placeholder[slot] = std::make_unique<CPlaceholderPane>();
    if (!placeholder[slot]->Window() && paneHost)
      placeholder[slot]->Create(paneHost, 0);
    placeholder[slot]->SetTitle(title);
    return placeholder[slot].get();
  }

  // Shows the view of item; sub is the caption's second part. False when the reader of the
  // view cannot be logged on (the previous display stays).
  // A reader not known to be usable is logged on first, on a worker, and its view shown
  // afterwards (false now); admitted: the worker just logged it on.
  bool ShowView(const ViewItem& item, QString sub, bool admitted = false)
  {
    if (item.object != -1)
      RemoveTemporaryItem();
    if (CReaderInfo* record = ReaderOf(item)) {
      context.currentReader = record;
      if (!admitted && !readiness.IsReady(*record, context.AccountLevel())) {
        const unsigned views = viewsGeneration;
        PrepareReader(record, [this, item, sub, views](Readiness outcome) {
          if (views != viewsGeneration || ReaderOf(item) != context.currentReader)
            return;
          if (outcome == Readiness::Ready)
            ShowView(item, sub, true);
          else if (outcome == Readiness::Unreadable)
            Warn(text::kErrorContactingReader);  // logged on, but the line did not answer
        });
        return false;
      }
    }
    UpdateReaderStatus();
    if (active)
      active->Deactivate(0);
    if (context.frame) {
      context.frame->SetStatusText(spCount, QString());
      context.frame->GetStatusProgressBar().Hide();
    }

    int value = 0;
    QString page;
    bool fromResources = true;
    const PaneSlot slot = SlotOf(item, &value, &page);
    if (item.kind == kStart) {
      sub = Text(text::kWelcome);
      if (context.oem && !context.oem->StartPageLocation.empty()) {
        page = QDir(QCoreApplication::applicationDirPath())
                   .filePath(QString::fromStdU16String(context.oem->StartPageLocation) + QLatin1Char('/') +
                             QString::fromStdU16String(context.oem->StartPage));
        fromResources = false;
      }
    } else if (item.kind == kSearch) {
      sub = Text(text::kSearchResults);
    }
    CPaneBase* next = nullptr;
    if (slot != psCount) {
      next = PaneOf(slot, sub);
      if (next && slot != psHtml && pane[slot])
        panes.SetFolder(KindOf(slot), *next, value);
    }
    active = next;

    viewKind = item.kind;
    RecordHistory(item);

    if (active) {
      if (!active->Window() && paneHost)
        active->Create(paneHost, 0);
      if (context.frame)
        context.frame->GetTaskPane().RemoveAllPanes();
      ShowWindowOf(active);
      AnnounceActive();
      if (active->Activate() && !page.isEmpty() && slot != psCount && pane[slot].get() == active)
        active->DoCommand(pcShowPage, page, fromResources ? 1 : 0);
    }
    if (!active) {
      ShowWindowOf(nullptr);
      AnnounceActive();
    }
    SetCaption(QString(), sub, item.image);
    return true;
  }

  // Tells the frame when the pane shown or its window changed (its window exists by then).
  void AnnounceActive()
  {
    QWidget* window = active ? active->Window() : nullptr;
    if (active == announcedPane && window == announcedWindow)
      return;
    announcedPane = active;
    announcedWindow = window;
    emit q.activePaneChanged(active);
  }

  // Makes the pane's window the one shown in the content area.
  void ShowWindowOf(CPaneBase* shown)
  {
    QWidget* window = shown ? shown->Window() : nullptr;
    if (shownWindow && shownWindow != window)
      shownWindow->hide();
    shownWindow = window;
    if (window) {
      if (paneHost && window->parentWidget() == paneHost && !paneHost->layout())
        window->setGeometry(paneHost->rect());
      window->show();
    }
  }

  // Empties the content area: the pane shown goes and the caption keeps only the location.
  void ShowNothing()
  {
    if (active)
      active->Deactivate(0);
    active = nullptr;
    if (context.frame) {
      context.frame->SetStatusText(spCount, QString());
      context.frame->GetStatusProgressBar().Hide();
      context.frame->GetTaskPane().RemoveAllPanes();
    }
    ShowWindowOf(nullptr);
    AnnounceActive();
    SetCaption(QString(), QStringLiteral(""), -1);
  }

  void ShowDirect(int kind, int image)
  {
    ShowView(ViewItem{kind, 0, 0, image}, QString());
  }

  void OnTreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
  {
    if (building || !current)
      return;
    const ViewItem item = current->data(0, kItemRole).value<ViewItem>();
    const auto refuse = [&] {
      const QSignalBlocker blocker(tree);
      tree->setCurrentItem(previous);
    };
    if (item.kind < kGroupLimit) {
      refuse();
      return;
    }
    QTreeWidgetItem* parent = current->parent();
    const QString sub = !parent || item.kind == kReader ? current->text(0)
                                                        : parent->text(0) + QStringLiteral(" \u00bb ") + current->text(0);
    CReaderInfo* record = ReaderOf(item);
    if (record && !readiness.IsReady(*record, context.AccountLevel())) {
      // The reader is logged on on a worker; the item stays chosen meanwhile.
      const unsigned views = viewsGeneration;
      const bool started = PrepareReader(record, [this, current, previous, item, sub, views](Readiness outcome) {
        if (views != viewsGeneration || tree->currentItem() != current)
          return;  // the views were rebuilt or another item chosen meanwhile
        if (outcome != Readiness::Ready) {
          Warn(text::kErrorContactingReader);
          const QSignalBlocker blocker(tree);
          tree->setCurrentItem(previous);
          return;
        }
        ShowView(item, sub, true);
      });
      if (!started)
        refuse();
      return;
    }
    ShowView(item, sub, record != nullptr);
  }

  void OnFolderBar(const FolderBarNotify& notify)
  {
    if (building && notify.code != fbnDestroyed)
      return;
    if (notify.code == fbnFolderOpened) {
      const ViewItem folderItem = notify.data.value<ViewItem>();
      if (folderItem.kind >= kGroupLimit || !notify.folder || !notify.folder->GetPane())
        return;
      const int selected = notify.folder->GetPane()->GetSelectedItem();
      bar->SelectItem(notify.folderIndex, selected >= 0 ? selected : 0, true);
      return;
    }
    if (notify.code != fbnItemChosen || !notify.item)
      return;
    const ViewItem item = notify.data.value<ViewItem>();
    const QString title = notify.folder ? notify.folder->text() : QString();
    const QString sub = title.isEmpty() ? notify.item->Text()
                                        : title + QStringLiteral(" \u00bb ") + notify.item->Text();
    ShowView(item, sub);
  }

  // ---- history -----------------------------------------------------------------------------

  void RecordHistory(const ViewItem& item)
  {
    const Location* location = Selected();
    if (navigating || !location)
      return;
    history.Record({location->item.kind, CReaderLocations::KeyOf(*location), item.kind, item.extra});
  }

  void ApplyHistory(const CNavigationHistory::Entry& entry)
  {
    navigating = true;
    const Location* location = Selected();
    if (!location || location->item.kind != entry.locationKind ||
        CReaderLocations::KeyOf(*location) != entry.locationKey) {
      const int index = locations.Find(entry.locationKind, entry.locationKey);
      if (index >= 0)
        SelectLocationEntry(index);
    }
    q.SelectView(entry.viewKind, entry.extra);
    navigating = false;
  }

  // ---- temporary new-scheme item -----------------------------------------------------------

  void RemoveTemporaryItem()
  {
    if (addingTemp)
      return;
    if (tempTreeItem) {
      const bool wasBuilding = building;
      building = true;
      delete tempTreeItem;
      building = wasBuilding;
      tempTreeItem = nullptr;
    }
    if (tempFolderItem && bar) {
      for (int f = 0; f < bar->GetFolderCount(); ++f) {
        CFolderPane* pane = bar->GetFolder(f)->GetPane();
        for (int i = 0; pane && i < pane->GetItemCount(); ++i)
          if (pane->GetItem(i) == tempFolderItem) {
            pane->RemoveItem(i);
            break;
          }
      }
      tempFolderItem = nullptr;
    }
  }

  // ---- names -------------------------------------------------------------------------------

  // The readers' records are read again on a worker (names and serial numbers are reader
  // commands); the names show once they are in. Asked again while a read runs, it reads
  // once more after it.
  void RefreshNames()
  {
    std::vector<std::pair<CReaderInfo*, CComPtr<IProximityReader>>> readers;
    for (CReaderInfo* record : locations.Readers())
      if (record->GetReader())
        readers.emplace_back(record, record->GetReader());
    if (readers.empty()) {
      ShowNames();
      return;
    }
    if (namesCall->IsRunning()) {
      namesAgain = true;
      return;
    }
    const unsigned generation = locationsGeneration;
    const bool started = namesCall->Start([this, readers, generation]() -> CBackgroundCall::Done {
      std::vector<CReaderInfo::Identity> identities;
      for (const auto& reader : readers)
        identities.push_back(CReaderInfo::ReadIdentity(reader.second));
      return [this, readers, identities, generation] {
        // Records of locations that were rebuilt meanwhile are gone: the build read them.
        if (generation == locationsGeneration) {
          for (size_t i = 0; i < readers.size(); ++i)
            if (readers[i].first->GetReader() == readers[i].second)
              readers[i].first->SetReader(readers[i].second, identities[i]);
          ShowNames();
          UpdateReaderStatus();  // the status bar names the current reader as read now
        }
        SetBusy(false);
        if (std::exchange(namesAgain, false))
          RefreshNames();
      };
    });
    if (started) {
      SetBusy(true);
      return;
    }
    for (const auto& reader : readers)
      reader.first->Refresh();
    ShowNames();
  }

  // Shows the records' names and the time schemes' names as they are now.
  void ShowNames()
  {
    const std::vector<int> changed = locations.UpdateNames();
    for (const int index : changed) {
      const Location& location = locations.At(index);
      for (int row = 0; row < combo->count(); ++row)
        if (combo->itemData(row, kItemRole).toInt() == index) {
          combo->setItemText(row, location.text);
          combo->setItemIcon(row, Image(location.item.image));
        }
      if (index == locations.SelectedIndex())
        SetCaption(location.text, QString(), -1);
    }
    if (!changed.empty())
      combo->update();

    const auto schemeOf = [&](const ViewItem& item) -> std::optional<int> {
      if (item.kind == kTimeScheme && item.object != -1)
        return item.extra;
      if ((item.kind == kReaderUserGroup || item.kind == kAllUserGroup) && useTimeSchemes)
        return item.extra;
      return std::nullopt;
    };
    if (mode == 1 && tree) {
      std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
          QTreeWidgetItem* child = node->child(i);
          if (const auto id = schemeOf(child->data(0, kItemRole).value<ViewItem>())) {
            const QString name = SchemeName(*id);
            if (!name.isNull() && child->text(0) != name)
              child->setText(0, name);
          }
          if (child->isExpanded())
            walk(child);
        }
      };
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isExpanded())
          walk(tree->topLevelItem(i));
    } else if (mode == 2 && bar && bar->GetIconSize() != fbSmall && bar->GetIconSize() != fbRows) {
      for (int f = 0; f < bar->GetFolderCount(); ++f) {
        CFolderPane* pane = bar->GetFolder(f)->GetPane();
        for (int i = 0; pane && i < pane->GetItemCount(); ++i)
          if (const auto id = schemeOf(pane->GetItem(i)->GetData().value<ViewItem>())) {
            const QString name = SchemeName(*id);
            if (!name.isNull() && pane->GetItem(i)->Text() != name)
              pane->GetItem(i)->SetText(name);
          }
      }
    }
  }

  // ---- label editing: reader-information items, while their reader is logged on ------------

  bool CanEditLabel(const QModelIndex& index) const
  {
    const ViewItem item = index.data(kItemRole).value<ViewItem>();
    CReaderInfo* record = item.kind == kReader ? ReaderOf(item) : nullptr;
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    return record && record->GetReader() && SUCCEEDED(record->GetReader()->get_IsLoggedOn(&loggedOn)) &&
           loggedOn == VARIANT_TRUE;
  }

  // Sets the reader's name on a worker (the view is busy meanwhile); the item shows the new
  // name once the reader took it, and the names are read again. True when the item is to
  // show the text now: never, it waits for the reader.
  bool EndLabelEdit(const QModelIndex& index, const QString& text)
  {
    CReaderInfo* record = ReaderOf(index.data(kItemRole).value<ViewItem>());
    // An empty label leaves the name as it was.
    if (!record || !record->GetReader() || text.isEmpty())
      return false;
    CComPtr<IProximityReader> reader = record->GetReader();
    const QPersistentModelIndex item(index);
    const unsigned views = viewsGeneration;
    const bool started = renameCall->Start([this, reader, item, text, views]() -> CBackgroundCall::Done {
      const bool renamed = SUCCEEDED(reader->put_Name(CComBSTR(text.toStdU16String().c_str())));
      return [this, renamed, item, text, views] {
        SetBusy(false);
        if (!renamed)
          return;  // the item keeps the name it had
        if (views == viewsGeneration && item.isValid() && tree)
          tree->model()->setData(item, text);
        if (context.frame)
          context.frame->RefreshAll();
        else
          q.Refresh(true, false);
      };
    });
    if (started)
      SetBusy(true);
    return false;
  }
};

// ---- CReaderViewAdvanced ---------------------------------------------------------------------

CReaderViewAdvanced::CReaderViewAdvanced(AppContext& context, const CPaneTable& panes, QWidget* paneHost,
                                         QWidget* parent)
  : QWidget(parent), d(new Private(*this, context, panes, paneHost))
{
  d->logonCall = std::make_unique<CBackgroundCall>();
  d->buildCall = std::make_unique<CBackgroundCall>();
  d->namesCall = std::make_unique<CBackgroundCall>();
  d->renameCall = std::make_unique<CBackgroundCall>();
  LoadImageListBitmap(&d->images16, 207, 16);
  LoadImageListBitmap(&d->images16, 208, 16);
  LoadImageListBitmap(&d->images24, 206, 24);
  LoadImageListBitmap(&d->images32, 205, 32);
  LoadImageListBitmap(&d->images48, 322, 48);

  d->combo = new QComboBox(this);
  d->combo->setObjectName(QStringLiteral("locations"));
  d->combo->setItemDelegate(new CIndentDelegate(d->combo));
  d->combo->setMaxVisibleItems(20);
  d->combo->installEventFilter(this);
  connect(d->combo, &QComboBox::currentIndexChanged, this, [this] { d->ChangeLocation(); });
  d->useTimeSchemes = UseTimeSchemes();
  SetViewMode(static_cast<int>(GetUserSetting(u"LastView", 2)) == 1 ? 1 : 2);
  Refresh(false, false);
  d->history.Clear();
}

CReaderViewAdvanced::~CReaderViewAdvanced()
{
  // A running worker is left to end alone (the view never waits for a silent reader); its
  // result is dropped. The works hold by value what they use.
  for (auto* call : {&d->logonCall, &d->buildCall, &d->namesCall, &d->renameCall})
    CBackgroundCall::Leave(std::move(*call));
  d->addingTemp = false;
  d->RemoveTemporaryItem();
  d->ClearViews();
  d->ClearLocations();
  if (d->active)
    d->active->Deactivate(1);
  d->active = nullptr;
  SetUserSetting(u"LastView", static_cast<DWORD>(d->mode));
  // The controls go while the state their signals reach still exists.
  delete d->bar;
  delete d->tree;
  delete d->combo;
  d->bar = nullptr;
  d->tree = nullptr;
  d->combo = nullptr;
  for (auto& pane : d->pane) {
    const QPointer<QWidget> window = pane ? pane->Window() : nullptr;
    pane.reset();
    delete window.data();
  }
  delete d;
}

bool CReaderViewAdvanced::Refresh(bool namesOnly, bool currentOnly)
{
  if (namesOnly)
    d->RefreshNames();
  else if (currentOnly)
    d->BuildViews();
  else {
    d->useTimeSchemes = UseTimeSchemes();
    d->BuildLocations();
  }
  return true;
}

bool CReaderViewAdvanced::SelectLocation(int kind)
{
  const int index = d->locations.Find(kind, std::nullopt);
  if (index < 0)
    return false;
  for (int row = 0; row < d->combo->count(); ++row)
    if (d->combo->itemData(row, kItemRole).toInt() == index)
      return d->SelectLocationEntry(row);
  return false;
}

void CReaderViewAdvanced::SetViewMode(int mode)
{
  if (mode != 1 && mode != 2)
    return;
  int previousExtra = -1;
  const int previousKind = GetCurrentView(&previousExtra);
  if (d->tree)
    d->tree->hide();
  if (d->bar)
    d->bar->hide();
  d->ClearViews();
  d->mode = mode;
  if (mode == 1 && !d->tree) {
    d->tree = new QTreeWidget(this);
    d->tree->setObjectName(QStringLiteral("views"));
    d->tree->setHeaderHidden(true);
    d->tree->setRootIsDecorated(true);
    d->tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    d->tree->setItemDelegate(new CLabelDelegate([this](const QModelIndex& index) { return d->CanEditLabel(index); },
                                                [this](const QModelIndex& index, const QString& text) {
                                                  return d->EndLabelEdit(index, text);
                                                },
                                                d->tree));
    d->tree->installEventFilter(this);
    connect(d->tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { d->OnTreeCurrentChanged(current, previous); });
  }
  if (mode == 2 && !d->bar) {
    DWORD size = GetUserSetting(u"FolderIconSize", fbNormal);
    if (!FolderBarCommandOfSize(static_cast<int>(size)))
      size = fbNormal;
    d->bar = new CFolderBar(static_cast<int>(size) | 0x3D000, this);
    d->bar->setObjectName(QStringLiteral("folderBar"));
    d->bar->SetEmptyText(Text(text::kEmptyFolderBar));
    d->bar->SetImageList(d->images16);
    d->bar->SetPaneImageList(0, d->images32);
    d->bar->SetPaneImageList(1, d->images24);
    d->bar->SetPaneImageList(2, d->images16);
    d->bar->SetPaneImageList(4, d->images48);
    if (!d->viewMenu) {
      d->viewMenu = new QMenu(this);
      AddFolderBarViewCommands(d->viewMenu,
                               [](int command) { return ResourceTableText(u"MENU", kViewSizeMenu, static_cast<UINT>(command)); });
    }
    d->bar->SetMenu(d->viewMenu);
    d->bar->setFocusPolicy(Qt::StrongFocus);
    d->bar->installEventFilter(this);
    connect(d->bar, &CFolderBar::notifyParent, this, [this](const FolderBarNotify& n) { d->OnFolderBar(n); });
    connect(d->bar, &CFolderBar::iconSizeChosen, this,
            [](int chosen) { SetUserSetting(u"FolderIconSize", static_cast<DWORD>(chosen)); });
  }
  d->BuildViews(previousKind, previousExtra);
  QWidget* shown = mode == 1 ? static_cast<QWidget*>(d->tree) : d->bar;
  resizeEvent(nullptr);
  shown->show();
  shown->update();
}

int CReaderViewAdvanced::ViewMode() const { return d->mode; }

bool CReaderViewAdvanced::AddNewTimeSchemeItem(int kind)
{
  d->RemoveTemporaryItem();
  if (kind != kTimeScheme || !d->useTimeSchemes)
    return false;
  const Location* location = d->Selected();
  if (!location || location->item.kind != kAccessControl)
    SelectLocation(kAccessControl);
  location = d->Selected();
  if (!location || location->item.kind != kAccessControl)
    return false;
  const ViewItem item{kTimeScheme, -1, -1, 12};
  d->addingTemp = true;
  bool added = false;
  if (d->mode == 2 && d->bar) {
    for (int f = 0; f < d->bar->GetFolderCount() && !added; ++f) {
      CFolder* folder = d->bar->GetFolder(f);
      if (folder->GetData().value<ViewItem>().kind != kGroupTimeSchemes)
        continue;
      d->tempFolderItem = folder->AddItem((1 << 28) - 1, Text(text::kUnknown), 12, QVariant::fromValue(item));
      d->bar->SelectItem(f, d->tempFolderItem->Index(), true);
      added = true;
    }
  } else if (d->tree) {
    const auto matches = d->tree->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive);
    for (QTreeWidgetItem* group : matches) {
      if (group->data(0, kItemRole).value<ViewItem>().kind != kGroupTimeSchemes)
        continue;
      d->tempTreeItem = new QTreeWidgetItem(group, QStringList(Text(text::kUnknown)));
      d->tempTreeItem->setIcon(0, d->Image(12));
      d->tempTreeItem->setData(0, kItemRole, QVariant::fromValue(item));
      group->setExpanded(true);
      d->tree->setCurrentItem(d->tempTreeItem);
      added = true;
      break;
    }
  }
  d->addingTemp = false;
  return added;
}

bool CReaderViewAdvanced::CanNavigate(int direction) const
{
  if (direction == navBack)
    return d->history.CanGoBack();
  if (direction == navForward)
    return d->history.CanGoForward();
  return false;
}

bool CReaderViewAdvanced::Navigate(int direction)
{
  std::optional<CNavigationHistory::Entry> entry;
  if (direction == navBack)
    entry = d->history.Back();
  else if (direction == navForward)
    entry = d->history.Forward();
  if (entry)
    d->ApplyHistory(*entry);
  return true;
}

int CReaderViewAdvanced::GetCurrentView(int* extra) const
{
  std::optional<ViewItem> item;
  if (d->mode == 1 && d->tree && d->tree->currentItem())
    item = d->tree->currentItem()->data(0, kItemRole).value<ViewItem>();
  if (d->mode == 2 && d->bar) {
    CFolder* folder = d->bar->GetOpenFolder();
    CFolderPane* pane = folder ? folder->GetPane() : nullptr;
    if (CFolderItem* selected = pane ? pane->GetItem(pane->GetSelectedItem()) : nullptr)
      item = selected->GetData().value<ViewItem>();
  }
  if (extra)
    *extra = item ? item->extra : -1;
  return item ? item->kind : 0;
}

bool CReaderViewAdvanced::SelectView(int kind, int extra)
{
  const auto matches = [&](const ViewItem& item) { return item.kind == kind && (extra == -1 || item.extra == extra); };
  if (d->mode == 1 && d->tree) {
    QTreeWidgetItemIterator it(d->tree);
    for (; *it; ++it)
      if (matches((*it)->data(0, kItemRole).value<ViewItem>())) {
        if (d->tree->currentItem() == *it)
          d->OnTreeCurrentChanged(*it, *it);
        else
          d->tree->setCurrentItem(*it);
        return true;
      }
    return false;
  }
  if (d->mode == 2 && d->bar) {
    for (int f = 0; f < d->bar->GetFolderCount(); ++f) {
      CFolder* folder = d->bar->GetFolder(f);
      if (folder->GetData().value<ViewItem>().kind == kind) {
        d->bar->SelectFolder(f, false, true);
        return true;
      }
      CFolderPane* pane = folder->GetPane();
      for (int i = 0; pane && i < pane->GetItemCount(); ++i)
        if (matches(pane->GetItem(i)->GetData().value<ViewItem>())) {
          d->bar->SelectItem(f, i, true);
          return true;
        }
    }
  }
  return false;
}

CPaneBase* CReaderViewAdvanced::ActivePane() const { return d->active; }

std::vector<CReaderInfo*> CReaderViewAdvanced::ListedReaders() const
{
  return d->locations.Readers();
}

std::vector<CReaderViewAdvanced::LocationEntry> CReaderViewAdvanced::Locations() const
{
  std::vector<LocationEntry> entries;
  for (int row = 0; row < d->combo->count(); ++row) {
    const auto& location = d->locations.At(d->combo->itemData(row, kItemRole).toInt());
    entries.push_back({location.item.kind, location.text, location.indent});
  }
  return entries;
}

int CReaderViewAdvanced::SelectedLocationKind() const
{
  const auto* location = d->Selected();
  return location ? location->item.kind : 0;
}

bool CReaderViewAdvanced::LocationsEnabled() const { return d->combo->isEnabled(); }

bool CReaderViewAdvanced::IsBusy() const { return d->busy; }

QString CReaderViewAdvanced::HeaderLine() const { return d->header; }

QTreeWidget* CReaderViewAdvanced::Tree() const { return d->tree; }

CFolderBar* CReaderViewAdvanced::FolderBar() const { return d->bar; }

void CReaderViewAdvanced::TakeFocus()
{
  if (d->mode == 1 && d->tree)
    d->tree->setFocus(Qt::TabFocusReason);
  else if (d->bar)
    d->bar->setFocus(Qt::TabFocusReason);
  else
    setFocus(Qt::TabFocusReason);
}

void CReaderViewAdvanced::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QColor face = palette().color(QPalette::Button);
  painter.fillRect(QRect(0, 0, 1, height()), face);
  painter.fillRect(QRect(0, 0, width(), kHeaderHeight), face);
  const int edge = 2;
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.rect = QRect(0, 2 * edge, width(), kHeaderHeight - 4 * edge);
  frame.state &= ~QStyle::State_Enabled;
  frame.state |= QStyle::State_Sunken;
  frame.lineWidth = 1;
  frame.frameShape = QFrame::StyledPanel;
  style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
  painter.setFont(d->combo->font());
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect line(8, 32, std::max(0, width() - 16), 20);
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(d->header, Qt::ElideRight, line.width()));
}

void CReaderViewAdvanced::resizeEvent(QResizeEvent*)
{
  d->combo->setGeometry(8, 8, std::max(0, width() - 16), std::min(d->combo->sizeHint().height(), 22));
  const QRect area(1, kHeaderHeight, std::max(0, width() - 1), std::max(0, height() - kHeaderHeight));
  if (d->tree)
    d->tree->setGeometry(area);
  if (d->bar)
    d->bar->setGeometry(area);
  update();
}

bool CReaderViewAdvanced::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress && isSignalConnected(QMetaMethod::fromSignal(&CReaderViewAdvanced::nextTab))) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      emit nextTab(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quarn::shell
