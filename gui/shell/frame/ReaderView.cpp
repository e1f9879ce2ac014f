#include "ReaderView.h"

#include "FolderBar.h"
#include "LabelDelegate.h"
#include "LocationCombo.h"
#include "NavigationHistory.h"
#include "ReaderAdmission.h"
#include "ReaderLocations.h"
#include "ReaderViewCaption.h"
#include "ReaderViewItems.h"
#include "ReaderViewKinds.h"
#include "ReaderViewPanes.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderFailures.h"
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
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QPersistentModelIndex>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionFrame>
#include <QTreeWidget>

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
constexpr int kItemRole = CReaderViewItems::kItemRole;

DWORD GetUserSetting(const char16_t* name, DWORD fallback)
{
  CRegistry key;
  DWORD value = fallback;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    key.QueryDWORD(name, value);
  return value;
}

void SetUserSetting(const char16_t* name, DWORD value)
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS)
    key.SetDWORD(name, value);
}

}  // namespace

using Location = CReaderLocations::Location;
using Group = CReaderViewItems::Group;

// What ties the view's parts together: the locations chosen in the drop-down list, the views
// built for them, the panes they show, and the workers that read the readers meanwhile.
struct CReaderViewAdvanced::Private {
  CReaderViewAdvanced& q;
  AppContext& context;

  QList<QPixmap> images16, images24, images32, images48;
  CLocationCombo* combo = nullptr;
  QMenu* viewMenu = nullptr;  // the folder bar's view-size menu (menu 323 of the language module)
  QString header;
  CReaderLocations locations;  // the list's entries; the selected one's views are shown
  CReaderViewItems items;      // the views of the selected location
  bool useTimeSchemes = false;

  CNavigationHistory history;
  bool navigating = false;  // a history entry is being shown again: it is not recorded

  CReaderViewCaption caption;

  // Reader logons and the first reads of a reader's facts run on a worker; the view is busy
  // (its controls disabled) meanwhile.
  CReaderAdmission admission;
  // The locations' readers (logons with the stored codes, addresses, names, serial numbers)
  // and the names read again, and a reader's new name, also on workers.
  std::unique_ptr<CBackgroundCall> buildCall;
  std::unique_ptr<CBackgroundCall> namesCall;
  std::unique_ptr<CBackgroundCall> renameCall;
  unsigned buildGeneration = 0;      // counts the builds asked for
  bool namesAgain = false;           // the names were asked for while a read ran
  unsigned locationsGeneration = 0;  // counts the clearings of the location records
  bool busy = false;

  // Last: its panes go first when the view goes.
  CReaderViewPanes panes;

  Private(CReaderViewAdvanced& view, AppContext& ctx, const CPaneTable& table, QWidget* host)
    : q(view), context(ctx), items(images16, [this](QTreeWidgetItem* item) { OnTreeCurrentChanged(item, item); }),
      admission([this] { return LogonContext(); }, [this] { SetBusy(false); }),
      buildCall(std::make_unique<CBackgroundCall>()), namesCall(std::make_unique<CBackgroundCall>()),
      renameCall(std::make_unique<CBackgroundCall>()), panes(table, host)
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
  // Tells why a reader is not shown: not logged on (or silent), or logged on with its facts
  // not read, under the cause of the command that failed.
  void WarnNotShown(const CReaderInfo& record, CReaderAdmission::Outcome outcome)
  {
    const HRESULT failure = admission.FailureOf(record);
    if (outcome != CReaderAdmission::Outcome::Unreadable || failure == S_OK || !context.messageBox) {
      Warn(text::kErrorContactingReader);
      return;
    }
    CReaderFailures failures;
    failures.Add(ReaderFailureOf(failure), record.GetName());
    ShowResourceMessage(*context.messageBox, &q, text::kErrorReadingReader, MessageIcon::Warning, MessageButtons::Ok,
                        failures.Lines());
  }
  QIcon Image(int index) const { return index >= 0 && index < images16.size() ? QIcon(images16[index]) : QIcon(); }
  static CReaderInfo* ReaderOf(const ViewItem& item)
  {
    return (item.kind & kReaderBit) && item.object > 0 ? reinterpret_cast<CReaderInfo*>(item.object) : nullptr;
  }
  Location* Selected() const { return locations.Selected(); }

  // ---- caption and status ----------------------------------------------------------------

  void SetCaption(const QString& title, const QString& sub, int image)
  {
    caption.Set(title, sub, image);
    emit q.captionChanged(caption.Text(), Image(caption.Image()));
  }
  void UpdateReaderStatus()
  {
    if (context.frame)
      context.frame->UpdateReaderStatus();
  }

  // ---- workers -----------------------------------------------------------------------------

  bool AnyCallRunning() const
  {
    if (admission.IsRunning())
      return true;
    for (const auto* call : {&buildCall, &namesCall, &renameCall})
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
    if (items.Tree())
      items.Tree()->setEnabled(!on);
    if (items.Bar())
      items.Bar()->setEnabled(!on);
    if (on)
      q.setCursor(Qt::BusyCursor);
    else
      q.unsetCursor();
    emit q.busyChanged(on);
  }

  using Readiness = CReaderAdmission::Outcome;

  // Logs the record's reader on and reads the facts its views need, on a worker; then runs
  // on the GUI thread with the outcome (the logon dialog, when one is needed, shows first).
  // Nothing runs when the record went meanwhile. False (nothing started) while another
  // logon runs.
  bool PrepareReader(CReaderInfo* record, std::function<void(Readiness)> then)
  {
    const bool started = admission.Admit(record, std::move(then));
    if (started)
      SetBusy(true);
    return started;
  }

  // ---- locations ---------------------------------------------------------------------------

  void FillCombo()
  {
    combo->Fill(locations, [this](int image) { return Image(image); });
  }

  void ClearLocations()
  {
    combo->Empty();
    context.currentReader = nullptr;
    context.currentNetwork = nullptr;
    admission.Forget();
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
    items.Clear();
    ClearLocations();
    locations.SetStartOnly();
    FillCombo();
    combo->SetRow(0);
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
    SetCaption(QStringLiteral(""), QString(), -1);
    BuildViews();
    ShowDirect(kStart, 15);
  }

  // Fills the list with the networks and readers a worker read (null: none).
  void FillLocations(CReaderLocations::Networks* built)
  {
    items.Clear();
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

  // Selects the list's row and changes to its entry; a failed change restores the list.
  bool SelectLocationRow(int row)
  {
    combo->SetRow(row);
    return ChangeLocation();
  }

  // admitted: the reader of the entry was just logged on by a worker. A reader not known
  // to be usable is logged on first, on a worker: the change then ends later (false unless
  // it ended by the time this returns).
  bool ChangeLocation(bool admitted = false)
  {
    const int row = combo->currentIndex();
    const int index = combo->EntryAt(row);
    if (index < 0 || index >= locations.Count())
      return false;
    Location& location = locations.At(index);
    QString title = QStringLiteral("");
    // A location of no reader (all readers, the search results, the start page) has no
    // current reader from its first view on: the status bar's reader pane is cleared.
    if (location.item.kind != kReader)
      context.currentReader = nullptr;
    switch (location.item.kind) {
    case kStart:
      ShowDirect(kStart, 15);
      break;
    case kSearch:
      ShowDirect(kSearch, 13);
      break;
    case kReader:
      if (!admitted && !admission.IsReady(*location.reader, context.AccountLevel())) {
        const bool started = PrepareReader(location.reader.get(), [this, row, index](Readiness outcome) {
          if (combo->currentIndex() != row || combo->EntryAt(row) != index)
            return;  // another entry was chosen meanwhile
          if (outcome != Readiness::Ready) {
            WarnNotShown(*locations.At(index).reader, outcome);
            combo->ShowEntry(locations.SelectedIndex());
            return;
          }
          ChangeLocation(true);
        });
        if (!started)
          combo->ShowEntry(locations.SelectedIndex());
        return started && locations.SelectedIndex() == index;  // true when it ended meanwhile
      }
      title = QString::fromStdU16String(location.reader->GetName());
      break;
    case kAllReaders:
      title = ResourceString(text::kAllReaders);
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
    BuildViews();
    context.currentReader = location.item.kind == kReader ? location.reader.get() : nullptr;
    return true;
  }

  // ---- views -------------------------------------------------------------------------------

  void AddUserGroupItems(const Group& group, int kind, qintptr object)
  {
    if (!useTimeSchemes) {
      for (int extra = 0; extra < 3; ++extra)
        items.AddItem(group, ResourceString(text::kNormalUsers + extra), kind, 5, object, extra);
      return;
    }
    const auto schemes = LoadTimeSchemeList(false);
    for (const CTimeSchemeInfo* s = schemes.get(); s; s = s->GetNext())
      items.AddItem(group, QString::fromStdU16String(s->GetName()), kind, 5, object, s->GetId());
  }

  // What the views of a location stand on: for a reader, the facts its admission read (no
  // reader command here).
  ViewFacts FactsForViews(const CReaderInfo* record) const
  {
    ViewFacts facts;
    facts.useTimeSchemes = useTimeSchemes;
    if (!record)
      return facts;
    if (const CReaderReadiness::Facts* read = admission.FactsOf(*record)) {
      // A reader set to the basic configuration since keeps no databases.
      const bool basic = record->GetSoftwareConfiguration() == scBasic;
      facts.factsRead = true;
      facts.eventDatabase = read->eventDatabase && !basic;
      facts.userDatabase = read->userDatabase && !basic;
    }
    // The logon state is the reader object's own, not a reader command.
    VARIANT_BOOL loggedOn = VARIANT_FALSE;
    IProximityReader* reader = record->GetReader();
    facts.loggedOnApplication = record->GetSoftwareMode() == smApplication && reader &&
                                SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
    return facts;
  }
  // The text and image of a group, and of a view of fixed text.
  static std::pair<UINT, int> GroupLook(int kind)
  {
    switch (kind) {
    case kGroupInformation:
      return {text::kInformation, 11};
    case kGroupSearch:
      return {text::kSearchResults, 13};
    case kGroupTimeSchemes:
      return {text::kTimeSchemes, 12};
    case kGroupEvents:
      return {text::kEvents, 9};
    case kGroupUsers:
      return {text::kUsers, 5};
    default:
      return {text::kConfiguration, 10};
    }
  }
  static std::pair<UINT, int> ViewLook(int kind)
  {
    switch (kind) {
    case kStart:
      return {text::kWelcome, 11};
    case kSearch:
      return {text::kSearchResults, 13};
    case kReaderSecurityEvents:
    case kAllSecurityEvents:
      return {text::kSecurityEvents, 7};
    case kReaderConfigurationEvents:
    case kAllConfigurationEvents:
      return {text::kConfigurationEvents, 8};
    case kReaderAllEvents:
    case kAllAllEvents:
      return {text::kAllEvents, 9};
    case kReaderAllUsers:
    case kAllAllUsers:
      return {text::kAllUsers, 6};
    case kReader:
      return {text::kReaderInformation, 2};
    case kReaderParameters:
      return {text::kParameters, 10};
    default:
      return {text::kNetworkInformation, 0};
    }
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
    items.Clear();
    Location* location = Selected();
    if (!location || !items.HasControl())
      return;
    items.SetBuilding(true);
    const ViewItem& entry = location->item;
    CReaderInfo* record = entry.kind == kReader ? location->reader.get() : nullptr;
    // A reader's object stands behind each of its views; a network's behind its information.
    const qintptr object = record ? reinterpret_cast<qintptr>(record) : entry.kind == kNetwork ? entry.object : 0;
    for (const ViewGroup& offered : ViewsOf(entry.kind, FactsForViews(record))) {
      const auto [groupText, groupImage] = GroupLook(offered.kind);
      const Group group = items.AddGroup(ResourceString(groupText), offered.kind, groupImage);
      for (int kind : offered.views) {
        if (kind == kReaderUserGroup || kind == kAllUserGroup) {
          AddUserGroupItems(group, kind, object);
        } else if (kind == kTimeScheme) {
          const auto schemes = LoadTimeSchemeList(false);
          for (const CTimeSchemeInfo* s = schemes.get(); s; s = s->GetNext())
            items.AddItem(group, QString::fromStdU16String(s->GetName()), kTimeScheme, 12, s->GetId(), s->GetId());
        } else {
          const auto [viewText, viewImage] = ViewLook(kind);
          items.AddItem(group, ResourceString(viewText), kind, viewImage, object);
        }
      }
    }
    switch (entry.kind) {
    case kReader:
      header.clear();
      SetReaderHeader(*record);
      break;
    case kAllReaders:
      header = ResourceString(text::kHeaderAllReaders, static_cast<LONG>(locations.ReaderCount()));
      break;
    case kNetwork:
      header = ResourceString(text::kHeaderNetwork, static_cast<LONG>(location->network->portNumber));
      break;
    default:
      header.clear();
      break;
    }
    items.SetBuilding(false);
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

  // Shows the view of item; sub is the caption's second part. False when the reader of the
  // view cannot be logged on (the previous display stays).
  // A reader not known to be usable is logged on first, on a worker, and its view shown
  // afterwards (false now); admitted: the worker just logged it on.
  bool ShowView(const ViewItem& item, QString sub, bool admitted = false)
  {
    if (item.object != -1)
      items.RemoveTemporary();
    if (CReaderInfo* record = ReaderOf(item)) {
      context.currentReader = record;
      if (!admitted && !admission.IsReady(*record, context.AccountLevel())) {
        const unsigned views = items.Generation();
        PrepareReader(record, [this, item, sub, views](Readiness outcome) {
          if (views != items.Generation() || ReaderOf(item) != context.currentReader)
            return;
          if (outcome == Readiness::Ready)
            ShowView(item, sub, true);
          else if (outcome == Readiness::Unreadable)
            WarnNotShown(*ReaderOf(item), outcome);  // logged on, but its facts were not read
        });
        return false;
      }
    }
    UpdateReaderStatus();
    panes.Deactivate(0);
    if (context.frame) {
      context.frame->SetStatusText(spCount, QString());
      context.frame->GetStatusProgressBar().Hide();
    }

    CReaderViewPanes::Target target = CReaderViewPanes::TargetOf(item);
    bool fromResources = true;
    if (item.kind == kStart) {
      sub = ResourceString(text::kWelcome);
      if (context.oem && !context.oem->StartPageLocation.empty()) {
        target.page = QDir(QCoreApplication::applicationDirPath())
                          .filePath(QString::fromStdU16String(context.oem->StartPageLocation) + QLatin1Char('/') +
                                    QString::fromStdU16String(context.oem->StartPage));
        fromResources = false;
      }
    } else if (item.kind == kSearch) {
      sub = ResourceString(text::kSearchResults);
    }
    panes.Choose(target, sub);

    RecordHistory(item);

    if (panes.Active()) {
      panes.CreateWindow();
      if (context.frame)
        context.frame->GetTaskPane().RemoveAllPanes();
      panes.ShowWindow();
      AnnounceActive();
      if (panes.Active()->Activate() && !target.page.isEmpty() && panes.IsPlugged(target.slot))
        panes.Active()->DoCommand(pcShowPage, target.page, fromResources ? 1 : 0);
    }
    if (!panes.Active()) {
      panes.ShowWindow();
      AnnounceActive();
    }
    SetCaption(QString(), sub, item.image);
    return true;
  }

  // Tells the frame when the pane shown or its window changed (its window exists by then).
  void AnnounceActive()
  {
    if (panes.TakeChange())
      emit q.activePaneChanged(panes.Active());
  }

  // Empties the content area: the pane shown goes and the caption keeps only the location.
  void ShowNothing()
  {
    panes.Deactivate(0);
    panes.ChooseNone();
    if (context.frame) {
      context.frame->SetStatusText(spCount, QString());
      context.frame->GetStatusProgressBar().Hide();
      context.frame->GetTaskPane().RemoveAllPanes();
    }
    panes.ShowWindow();
    AnnounceActive();
    SetCaption(QString(), QStringLiteral(""), -1);
  }

  void ShowDirect(int kind, int image) { ShowView(ViewItem{kind, 0, 0, image}, QString()); }

  void OnTreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
  {
    if (items.Building() || !current)
      return;
    QTreeWidget* tree = items.Tree();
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
    const QString sub = !parent || item.kind == kReader
                            ? current->text(0)
                            : parent->text(0) + QStringLiteral(" \u00bb ") + current->text(0);
    CReaderInfo* record = ReaderOf(item);
    if (record && !admission.IsReady(*record, context.AccountLevel())) {
      // The reader is logged on on a worker; the item stays chosen meanwhile.
      const unsigned views = items.Generation();
      const bool started = PrepareReader(record, [this, current, previous, item, sub, views](Readiness outcome) {
        QTreeWidget* tree = items.Tree();
        if (views != items.Generation() || tree->currentItem() != current)
          return;  // the views were rebuilt or another item chosen meanwhile
        if (outcome != Readiness::Ready) {
          WarnNotShown(*ReaderOf(item), outcome);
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
    if (items.Building() && notify.code != fbnDestroyed)
      return;
    if (notify.code == fbnFolderOpened) {
      const ViewItem folderItem = notify.data.value<ViewItem>();
      if (folderItem.kind >= kGroupLimit || !notify.folder || !notify.folder->GetPane())
        return;
      const int selected = notify.folder->GetPane()->GetSelectedItem();
      items.Bar()->SelectItem(notify.folderIndex, selected >= 0 ? selected : 0, true);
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
        SelectLocationRow(combo->RowOf(index));
    }
    q.SelectView(entry.viewKind, entry.extra);
    navigating = false;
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
      combo->Rename(index, location.text, Image(location.item.image));
      if (index == locations.SelectedIndex())
        SetCaption(location.text, QString(), -1);
    }
    if (!changed.empty())
      combo->update();

    items.ShowSchemeNames([&](const ViewItem& item) -> std::optional<int> {
      if (item.kind == kTimeScheme && item.object != -1)
        return item.extra;
      if ((item.kind == kReaderUserGroup || item.kind == kAllUserGroup) && useTimeSchemes)
        return item.extra;
      return std::nullopt;
    });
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
    const unsigned views = items.Generation();
    const bool started = renameCall->Start([this, reader, item, text, views]() -> CBackgroundCall::Done {
      const bool renamed = SUCCEEDED(reader->put_Name(CComBSTR(text.toStdU16String().c_str())));
      return [this, renamed, item, text, views] {
        SetBusy(false);
        if (!renamed)
          return;  // the item keeps the name it had
        if (views == items.Generation() && item.isValid() && items.Tree())
          items.Tree()->model()->setData(item, text);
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
  LoadImageListBitmap(&d->images16, 207, 16);
  LoadImageListBitmap(&d->images16, 208, 16);
  LoadImageListBitmap(&d->images24, 206, 24);
  LoadImageListBitmap(&d->images32, 205, 32);
  LoadImageListBitmap(&d->images48, 322, 48);

  d->combo = new CLocationCombo(this);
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
  d->admission.Leave();
  for (auto* call : {&d->buildCall, &d->namesCall, &d->renameCall})
    CBackgroundCall::Leave(std::move(*call));
  d->items.Close();
  d->ClearLocations();
  d->panes.Deactivate(1);
  d->panes.ChooseNone();
  SetUserSetting(u"LastView", static_cast<DWORD>(d->items.Mode()));
  // The controls go while the state their signals reach still exists.
  delete d->items.Bar();
  delete d->items.Tree();
  delete d->combo;
  d->items.SetBar(nullptr);
  d->items.SetTree(nullptr);
  d->combo = nullptr;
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
  const int row = d->combo->RowOf(index);
  return row >= 0 && d->SelectLocationRow(row);
}

void CReaderViewAdvanced::SetViewMode(int mode)
{
  if (mode != 1 && mode != 2)
    return;
  int previousExtra = -1;
  const int previousKind = GetCurrentView(&previousExtra);
  if (d->items.Tree())
    d->items.Tree()->hide();
  if (d->items.Bar())
    d->items.Bar()->hide();
  d->items.Clear();
  d->items.SetMode(mode);
  if (mode == 1 && !d->items.Tree()) {
    auto* tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("views"));
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    tree->setItemDelegate(new CLabelDelegate(
        [this](const QModelIndex& index) { return d->CanEditLabel(index); },
        [this](const QModelIndex& index, const QString& text) { return d->EndLabelEdit(index, text); }, tree));
    tree->installEventFilter(this);
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
      d->OnTreeCurrentChanged(current, previous);
    });
    d->items.SetTree(tree);
  }
  if (mode == 2 && !d->items.Bar()) {
    DWORD size = GetUserSetting(u"FolderIconSize", fbNormal);
    if (!FolderBarCommandOfSize(static_cast<int>(size)))
      size = fbNormal;
    auto* bar = new CFolderBar(static_cast<int>(size) | 0x3D000, this);
    bar->setObjectName(QStringLiteral("folderBar"));
    bar->SetEmptyText(ResourceString(text::kEmptyFolderBar));
    bar->SetImageList(d->images16);
    bar->SetPaneImageList(0, d->images32);
    bar->SetPaneImageList(1, d->images24);
    bar->SetPaneImageList(2, d->images16);
    bar->SetPaneImageList(4, d->images48);
    if (!d->viewMenu) {
      d->viewMenu = new QMenu(this);
      AddFolderBarViewCommands(d->viewMenu, [](int command) {
        return ResourceTableText(u"MENU", kViewSizeMenu, static_cast<UINT>(command));
      });
    }
    bar->SetMenu(d->viewMenu);
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->installEventFilter(this);
    connect(bar, &CFolderBar::notifyParent, this, [this](const FolderBarNotify& n) { d->OnFolderBar(n); });
    connect(bar, &CFolderBar::iconSizeChosen, this,
            [](int chosen) { SetUserSetting(u"FolderIconSize", static_cast<DWORD>(chosen)); });
    d->items.SetBar(bar);
  }
  d->BuildViews(previousKind, previousExtra);
  QWidget* shown = mode == 1 ? static_cast<QWidget*>(d->items.Tree()) : d->items.Bar();
  resizeEvent(nullptr);
  shown->show();
  shown->update();
}

int CReaderViewAdvanced::ViewMode() const
{
  return d->items.Mode();
}

bool CReaderViewAdvanced::AddNewTimeSchemeItem(int kind)
{
  d->items.RemoveTemporary();
  if (kind != kTimeScheme || !d->useTimeSchemes)
    return false;
  const Location* location = d->Selected();
  if (!location || location->item.kind != kAccessControl)
    SelectLocation(kAccessControl);
  location = d->Selected();
  if (!location || location->item.kind != kAccessControl)
    return false;
  return d->items.AddTemporary(kGroupTimeSchemes, ViewItem{kTimeScheme, -1, -1, 12}, ResourceString(text::kUnknown));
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
  const std::optional<ViewItem> item = d->items.Current();
  if (extra)
    *extra = item ? item->extra : -1;
  return item ? item->kind : 0;
}

bool CReaderViewAdvanced::SelectView(int kind, int extra)
{
  return d->items.Select(kind, extra);
}

CPaneBase* CReaderViewAdvanced::ActivePane() const
{
  return d->panes.Active();
}

std::vector<CReaderInfo*> CReaderViewAdvanced::ListedReaders() const
{
  return d->locations.Readers();
}

std::vector<CReaderViewAdvanced::LocationEntry> CReaderViewAdvanced::Locations() const
{
  std::vector<LocationEntry> entries;
  for (int row = 0; row < d->combo->count(); ++row) {
    const auto& location = d->locations.At(d->combo->EntryAt(row));
    entries.push_back({location.item.kind, location.text, location.indent});
  }
  return entries;
}

int CReaderViewAdvanced::SelectedLocationKind() const
{
  const auto* location = d->Selected();
  return location ? location->item.kind : 0;
}

bool CReaderViewAdvanced::LocationsEnabled() const
{
  return d->combo->isEnabled();
}

bool CReaderViewAdvanced::IsBusy() const
{
  return d->busy;
}

bool CReaderViewAdvanced::IsAdmitting() const
{
  return d->admission.IsRunning();
}

const CReaderReadiness::Facts* CReaderViewAdvanced::ReaderFacts(const CReaderInfo& record) const
{
  return d->admission.FactsOf(record);
}

void CReaderViewAdvanced::TakeReaderFacts(const CReaderInfo& record, const CReaderReadiness::Facts& facts)
{
  d->admission.Update(record, facts);
}

QString CReaderViewAdvanced::HeaderLine() const
{
  return d->header;
}

QTreeWidget* CReaderViewAdvanced::Tree() const
{
  return d->items.Tree();
}

CFolderBar* CReaderViewAdvanced::FolderBar() const
{
  return d->items.Bar();
}

void CReaderViewAdvanced::TakeFocus()
{
  if (d->items.Mode() == 1 && d->items.Tree())
    d->items.Tree()->setFocus(Qt::TabFocusReason);
  else if (d->items.Bar())
    d->items.Bar()->setFocus(Qt::TabFocusReason);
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
  if (d->items.Tree())
    d->items.Tree()->setGeometry(area);
  if (d->items.Bar())
    d->items.Bar()->setGeometry(area);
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
