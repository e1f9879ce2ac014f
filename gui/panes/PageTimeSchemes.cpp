/*
 * Shows one time scheme for editing, writes it to the store and to the readers, and removes it.
 * Apply and RemoveTimeScheme fill a SchemeWrite, SaveOnWorker locks the controls, and RunWrite
 * does the slow work on a worker whose end step, WriteEnded, may start another pass for the
 * readers not reached before SaveEnded unlocks the pane. The SchemeWrite is shared and the pane is
 * held by a guarded pointer, so a write can outlive its pane. A null m_record stands for a new
 * scheme that has no slot yet. The move-to-scheme dialog settles where the users of a removed
 * scheme go, and the plug function at the end makes the pane and a user database dialog known to
 * the shell.
 */
#include "PageTimeSchemes.h"

#include "PaneTextIds.h"

#include "CreateUserDatabaseDlg.h"

#include "gui/controls/NoteCtrl.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/controls/TimeZonesCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/services/DialogTable.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/CommandIds.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/DialogText.h"

#include "api/objects/ForEachItem.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

#include <vector>

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// Texts.
constexpr UINT kMoveSchemeIcon = 352;  // language module icon of the move-to-scheme dialog
// Controls of the pane's dialog.
constexpr UINT kNameLabel = 3035;
constexpr UINT kApplyButton = 3101;
constexpr UINT kOverruleCheck = 3104;
constexpr UINT kProgressCaption = 3105;
constexpr UINT kDefaultCheck = 3106;
constexpr UINT kNoteStatic = 104;
// Controls of the move-to-scheme dialog.
constexpr UINT kSchemesLabel = 3149;

// The most characters the name field accepts; the field's minimum width is derived from it as
// well.
constexpr int kSchemeNameChars = 21;
// Ids 0 to 15 are accepted as the default scheme; SetDefaultTimeScheme refuses others before it
// writes anything.
constexpr int kMaxSchemeId = 15;
constexpr int kBandInset = 15;
constexpr int kBandHeader = 19;
constexpr int kBandGap = 14;
// A minimum only: the band's vertical size policy is fixed, so it takes its layout's height when
// that is larger and never stretches with the window.
constexpr int kGeneralBandHeight = 106;
const QColor kBandFrame(44, 141, 179);
const QColor kBandHeaderFill(36, 64, 89);

// A framed band with a dark header strip that names it; its content goes below the strip.
class CSchemeBand : public QWidget {
public:
  CSchemeBand(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {}
  // The margins of the band's content layout: below the header strip, inside the frame.
  static QMargins ContentMargins() { return QMargins(10, kBandHeader + 8, 10, 8); }

protected:
  void paintEvent(QPaintEvent*) override
  {
    QPainter painter(this);
    // drawRect with a one pixel pen covers one pixel more than the rectangle's width and height.
    // In a band of 100 by 50 the rectangle becomes 99 by 49, and the right and bottom lines fall
    // on pixels 99 and 49, just inside the widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.setPen(kBandFrame);
    painter.drawRect(frame);
    // The strip stays inside the frame lines: with a frame width of 99 it starts at pixel 1 and is
    // 98 wide, so it ends at 98 and leaves the line at 99 visible.
    const QRect strip(frame.left() + 1, frame.top() + 1, frame.width() - 1, kBandHeader);
    painter.fillRect(strip, kBandHeaderFill);
    QFont font(QStringLiteral("Verdana"), 9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Base));
    painter.drawText(strip.adjusted(10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, m_title);
  }

private:
  QString m_title;
};

// The pane's window: the window colour behind every control.
class CTimeSchemesWindow : public QWidget {
public:
  explicit CTimeSchemesWindow(QWidget* parent) : QWidget(parent)
  {
    // The Window role gets the Base colour, and child widgets without a palette of their own
    // inherit it. A plain child widget does not fill its background by itself, so the palette
    // shows only together with the auto-fill below.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    setPalette(colours);
    setAutoFillBackground(true);
  }
};

// Takes the caption from the pane's dialog resource by control id; the parent owns the returned
// box.
QCheckBox* Check(UINT controlId, const char* name, QWidget* parent)
{
  auto* check = new QCheckBox(DialogText(CPageTimeSchemes::kDialogId, controlId), parent);
  check->setObjectName(QString::fromLatin1(name));
  return check;
}

}  // namespace

namespace {

// Writes the default scheme as the reader's parameter 48; S_FALSE for a reader without it.
HRESULT WriteDefaultTimeScheme(IProximityReader* reader, LONG id)
{
  // A reader without the database or the parameter gives S_FALSE, which is no failure code, so the
  // callers, which test FAILED, do not list it among the readers not reached.
  CComPtr<IParameterDatabase> database;
  HRESULT hr = reader->get_ParameterDatabase(&database);
  if (FAILED(hr) || !database)
    return FAILED(hr) ? hr : S_FALSE;
  CComPtr<IParameter> parameter;
  hr = database->FindParameter(nvpDefaultUserGroup, &parameter);
  // FindParameter can succeed without finding anything, so only S_OK together with a pointer
  // counts as found.
  if (hr != S_OK || !parameter)
    return FAILED(hr) ? hr : S_FALSE;
  hr = parameter->put_Value(CComVariant(static_cast<LONG>(id)));
  if (FAILED(hr))
    return hr;
  VARIANT_BOOL saved = VARIANT_FALSE;
  return parameter->Save(VARIANT_TRUE, &saved);
}

// Adds the reader's failure, unless the reader failed already.
void AddSchemeFailure(CTimeSchemeInfo::ReaderFailures& failed, IProximityReader* reader, HRESULT result)
{
  // One reader can fail twice in a pass, first for the scheme and then for the default. Only its
  // first result is kept, so it is named once and written once in the next pass. IsEqualObject
  // compares COM identity, which holds even when the two interface pointers differ.
  for (const CTimeSchemeInfo::ReaderFailure& known : failed)
    if (known.reader.IsEqualObject(reader))
      return;
  failed.push_back({reader, result});
}

}  // namespace

// The result tells only whether the default was stored in the registry. Failures of single readers
// go to the failed list, when the caller gives one, and do not change the result.
bool SetDefaultTimeScheme(IApplication* api, LONG id, bool writeToReaders, CTimeSchemeInfo::ReaderFailures* failed)
{
  if (id < 0 || id > kMaxSchemeId)
    return false;
  CRegistry key;
  // The registry comes first: if the value cannot be stored there, no reader is touched, so the
  // readers do not get a default that this machine does not know.
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kTimeSchemesKey,
               CRegistry::OpenCreate | CRegistry::OpenSharedKey) != ERROR_SUCCESS ||
      key.SetDWORD(u"DefaultTimeScheme", static_cast<DWORD>(id)) != ERROR_SUCCESS)
    return false;
  CComPtr<ICollection> readers;
  // The default is stored by now, so a missing API or reader collection still counts as success.
  if (!writeToReaders || !api || FAILED(api->get_Readers(&readers)) || !readers)
    return true;
  quarn::api::ForEachItem<IProximityReader>(readers, [id, failed](IProximityReader* reader) {
    const HRESULT hr = WriteDefaultTimeScheme(reader, id);
    if (FAILED(hr) && failed)
      AddSchemeFailure(*failed, reader, hr);
  });
  return true;
}

// One write of a scheme to the readers (Apply or a removal) with its writes again: what it
// writes, the readers it did not reach and what the pane does once it is over.
struct CPageTimeSchemes::SchemeWrite {
  // For an existing scheme this is the same object as the pane's m_record. SaveEnded compares the
  // two pointers to learn whether the pane still shows what was written.
  std::shared_ptr<CTimeSchemeInfo> record;
  std::u16string scheme;  // the name the operator knows it by
  CComPtr<IApplication> api;
  bool removal = false;
  // Stays -1 when the users are removed with the scheme instead of moved.
  SHORT target = -1;  // a removal: the scheme its users go to
  bool makeDefault = false;
  bool isNew = false;  // Apply of a new scheme, into the first free slot
  std::function<void(int, int)> progress;
  bool stored = false;                     // the record is in the store (the first pass)
  // Set once the operator asks for another pass and never cleared, so the store is written in the
  // first pass only.
  bool again = false;                      // the next pass writes the readers not reached
  CTimeSchemeInfo::ReaderFailures failed;  // the readers not reached
  CReaderFailures named;                   // those readers' names, by cause
};

// ---- the pane ---------------------------------------------------------------------------

CPageTimeSchemes::CPageTimeSchemes(quarn::shell::AppContext& context)
  : m_context(context), m_noteCall(std::make_unique<quarn::shell::CBackgroundCall>())
{
}

CPageTimeSchemes::~CPageTimeSchemes()
{
  // A write still running is not waited for: it goes on to its end on its worker (every
  // reader it was to write gets the schemes) and names the readers it did not reach; the
  // program waits for it only when it ends. Nor is the readers' answer for the note.
  quarn::shell::CBackgroundCall::Leave(std::move(m_noteCall));
  // The window's Qt parent may have deleted it already; the guarded pointer is null then and the
  // delete does nothing.
  delete m_window.data();
}

// Tolerates controls that Create has not made yet. Enabling includes the default box, so a caller
// that shows the default scheme has to run RefreshControls afterwards to disable it again.
void CPageTimeSchemes::EnableEditing(bool enable)
{
  for (QWidget* control : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_grid),
                           static_cast<QWidget*>(m_overrule), static_cast<QWidget*>(m_default)})
    if (control)
      control->setEnabled(enable);
  if (m_window) {
    if (enable)
      m_window->unsetCursor();
    else
      m_window->setCursor(Qt::BusyCursor);
  }
}

// True means the write has started, not that it succeeded. The controls are locked before the
// start so that nothing can be edited in between, and unlocked here only when no worker could be
// started; otherwise SaveEnded does it.
bool CPageTimeSchemes::SaveOnWorker(std::shared_ptr<SchemeWrite> write)
{
  ShowProgress(true);
  EnableEditing(false);
  write->progress = ProgressReport();
  m_saving = RunWrite(write, this, m_context.messageBox);
  if (!m_saving) {
    EnableEditing(true);
    ShowProgress(false);
  }
  return m_saving;
}

// Belongs to no pane instance, because it must also work after the pane has gone. The worker only
// passes the guarded pane pointer along; it is looked at in the end step, never on the worker.
bool CPageTimeSchemes::RunWrite(const std::shared_ptr<SchemeWrite>& write, QPointer<CPageTimeSchemes> pane,
                                quarn::shell::IMessageBoxService* messages)
{
  return quarn::shell::CBackgroundCall::StartLeft([write, pane, messages]() -> quarn::shell::CBackgroundCall::Done {
    SchemeWrite& w = *write;
    if (!w.again) {
      // The store first, then every reader.
      w.stored = w.record->Save(w.api, true, w.removal, w.removal ? w.target : SHORT(-1), w.progress, &w.failed);
      // A default that names a scheme the store does not hold would point card holders at an
      // undefined group: the default follows only a stored scheme.
      if (w.stored && w.makeDefault)
        SetDefaultTimeScheme(w.api, w.record->GetId(), true, &w.failed);
    } else {
      // The readers not reached, once more.
      std::vector<CComPtr<IProximityReader>> readers;
      // The readers are copied out before the list is cleared, because this pass fills the same
      // list again. If 2 of 5 readers failed and one of them answers now, the list ends with one
      // entry.
      for (const CTimeSchemeInfo::ReaderFailure& failure : w.failed)
        readers.push_back(failure.reader);
      w.failed.clear();
      w.record->WriteToReaders(readers, w.removal, w.removal ? w.target : SHORT(-1), w.progress, &w.failed);
      // Only the reader parameter is written here; the registry value is the first pass's work and
      // is not repeated.
      if (w.makeDefault)
        for (IProximityReader* reader : readers) {
          const HRESULT hr = WriteDefaultTimeScheme(reader, w.record->GetId());
          if (FAILED(hr))
            AddSchemeFailure(w.failed, reader, hr);
        }
    }
    // Named as the reader view names them; a reader that does not answer is asked on this worker.
    w.named.Clear();
    // The names are built anew from what failed in this pass, so a reader reached by now drops out
    // of the next message.
    for (const CTimeSchemeInfo::ReaderFailure& failure : w.failed)
      w.named.Add(ReaderFailureOf(failure.result), CReaderInfo::NameOf(CReaderInfo::ReadIdentity(failure.reader)));
    return [write, pane, messages] { WriteEnded(write, pane, messages); };
  });
}

void CPageTimeSchemes::WriteEnded(const std::shared_ptr<SchemeWrite>& write, QPointer<CPageTimeSchemes> pane,
                                  quarn::shell::IMessageBoxService* messages)
{
  // With no reader to name there is nothing to ask, and control goes straight to SaveEnded.
  if (!write->named.Empty() && messages) {
    if (!pane) {
      // The pane went (a log-off): the readers are named, nothing is written again.
      ShowResourceMessage(*messages, nullptr, kSchemeNotWritten, MessageIcon::Warning, MessageButtons::Ok,
                          write->scheme, write->named.Lines());
    } else if (ShowResourceMessage(*messages, nullptr, kSchemeNotWrittenRetry, MessageIcon::Warning,
                                   MessageButtons::YesNo, write->scheme, write->named.Lines()) == MessageAnswer::Yes) {
      write->again = true;
      // Once another pass runs, SaveEnded is put off: the pane stays locked and IsSaving stays
      // true until the last pass is over. The question returns after each pass until every reader
      // is reached or the operator declines. If the pass cannot be started, the write ends here.
      if (RunWrite(write, pane, messages))
        return;
    }
  }
  // Checked again, because the pane can be destroyed while the message is open.
  if (pane)
    pane->SaveEnded(*write);
}

// Builds the window once; a further call keeps the existing one and reports success.
bool CPageTimeSchemes::Create(QWidget* parent, int)
{
  if (m_window)
    return true;
  auto* window = new CTimeSchemesWindow(parent);
  window->setObjectName(QStringLiteral("timeSchemesPane"));
  m_window = window;
  m_hWnd = window;

  auto* general = new CSchemeBand(ResourceString(kHeaderGeneral), window);
  general->setMinimumHeight(kGeneralBandHeight);
  general->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* nameLabel = new QLabel(DialogText(kDialogId, kNameLabel), general);
  m_name = new QLineEdit(general);
  m_name->setObjectName(QStringLiteral("schemeName"));
  m_name->setMaxLength(kSchemeNameChars);
  nameLabel->setBuddy(m_name);
  m_overrule = Check(kOverruleCheck, "overruleHolidays", general);
  m_default = Check(kDefaultCheck, "defaultScheme", general);
  auto* fields = new QGridLayout(general);
  fields->setContentsMargins(CSchemeBand::ContentMargins());
  fields->setVerticalSpacing(4);
  fields->addWidget(nameLabel, 0, 0);
  fields->addWidget(m_name, 0, 1);
  // The check boxes span the name column and the stretching column beside it, so long captions
  // have room without widening the name field.
  fields->addWidget(m_overrule, 1, 1, 1, 2);
  fields->addWidget(m_default, 2, 1, 1, 2);
  fields->setColumnStretch(2, 1);
  // Room for 25 average characters, four more than the field accepts, so that a name with wide
  // letters still tends to fit.
  m_name->setMinimumWidth(m_name->fontMetrics().averageCharWidth() * (kSchemeNameChars + 4));

  auto* scheme = new CSchemeBand(ResourceString(kHeaderTimeScheme), window);
  m_grid = new CTimeZonesCtrl(scheme);
  m_grid->setObjectName(QStringLiteral("timeZones"));
  m_grid->SetBackgroundColor(window->palette().color(QPalette::Base));
  m_grid->SetText(CTimeZonesCtrl::TextAllowed, ResourceString(kAccessAllowed));
  m_grid->SetText(CTimeZonesCtrl::TextDenied, ResourceString(kAccessDenied));
  // The day texts have consecutive resource ids in the grid's own day order, so day 2 takes
  // kFirstDay + 2. The grid keeps them, and Apply reads one back to name an invalid day.
  for (int day = 0; day < CTimeZonesCtrl::kDays; ++day)
    m_grid->SetText(day, ResourceString(kFirstDay + static_cast<UINT>(day)));
  m_grid->SetText(CTimeZonesCtrl::TextRemove, ResourceString(kMenuRemovePeriod));
  m_grid->SetText(CTimeZonesCtrl::TextAllDays, ResourceString(kMenuAllDays));
  m_grid->SetText(CTimeZonesCtrl::TextWorkingDays, ResourceString(kMenuWorkingDays));
  auto* gridLayout = new QVBoxLayout(scheme);
  gridLayout->setContentsMargins(CSchemeBand::ContentMargins());
  gridLayout->addWidget(m_grid);
  // The day names take the width of the name's label column, so the grid's hours start
  // below the name field.
  int labelWidth = nameLabel->sizeHint().width();
  // The widest of the name label and the day names decides, with 8 pixels of air after a day name.
  // With a label of 60 and a longest day name of 72, the width is 80; a column spacing of 6 then
  // puts the grid's left edge at 86.
  for (int day = 0; day < CTimeZonesCtrl::kDays; ++day)
    labelWidth = std::max(labelWidth, m_grid->fontMetrics().horizontalAdvance(m_grid->Text(day)) + 8);
  CTimeZonesCtrl::Layout layout = m_grid->GetLayout();
  layout.dayNameLeft = 0;
  // Both bands use the same content margins, so this equals the left edge of the name field's
  // column once that column has the same minimum width, which is set below.
  layout.gridLeft = labelWidth + fields->horizontalSpacing();
  m_grid->SetLayout(layout);
  m_grid->installEventFilter(this);
  fields->setColumnMinimumWidth(0, labelWidth);

  m_note = MakeNoteCtrl(DialogText(kDialogId, kNoteStatic), window);
  m_note->setObjectName(QStringLiteral("note"));
  m_progressText = new QLabel(DialogText(kDialogId, kProgressCaption), window);
  m_progressText->setObjectName(QStringLiteral("progressText"));
  m_progress = new QProgressBar(window);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setTextVisible(false);
  m_apply = new QPushButton(DialogText(kDialogId, kApplyButton), window);
  m_apply->setObjectName(QStringLiteral("apply"));
  // Nothing has been edited yet; OnEdited enables the button.
  m_apply->setEnabled(false);
  m_progress->hide();
  m_progressText->hide();

  auto* bottom = new QHBoxLayout;
  auto* status = new QVBoxLayout;
  status->setSpacing(2);
  status->addWidget(m_note);
  status->addWidget(m_progressText);
  status->addWidget(m_progress);
  bottom->addLayout(status, 1);
  bottom->addWidget(m_apply, 0, Qt::AlignBottom);
  auto* page = new QVBoxLayout(window);
  page->setContentsMargins(kBandInset, kBandInset, kBandInset, kBandInset);
  page->setSpacing(kBandGap);
  page->addWidget(general);
  page->addWidget(scheme, 1);
  page->addLayout(bottom);

  // textEdited and clicked come only from the operator, not from setText or setChecked, so filling
  // these controls in RefreshControls does not mark the scheme as changed.
  connect(m_name, &QLineEdit::textEdited, this, &CPageTimeSchemes::OnEdited);
  connect(m_overrule, &QCheckBox::clicked, this, &CPageTimeSchemes::OnEdited);
  connect(m_default, &QCheckBox::clicked, this, &CPageTimeSchemes::OnEdited);
  connect(m_grid, &CTimeZonesCtrl::timeZoneChanged, this, &CPageTimeSchemes::OnEdited);
  connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
  // ShowTimeScheme may have chosen a record before the window existed, when its own refresh had
  // nothing to fill.
  RefreshControls();
  return true;
}

bool CPageTimeSchemes::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == m_grid && event->type() == QEvent::Resize) {
    // With the legend the grid needs its margins (top 50, bottom 110) around rows that stay
    // readable; below that the hour labels move up under the rows and the legend is left out.
    constexpr int kMinRow = 20;
    const CTimeZonesCtrl::Layout roomy;
    CTimeZonesCtrl::Layout layout = m_grid->GetLayout();
    // The limit uses the default margins, not the current ones, so it does not shift when the
    // compact layout is in force. With seven days and a row spacing of 4, say, it is 50 + 110 + 7
    // x 24 = 328 pixels, and a grid of 327 loses its legend.
    const bool legend = m_grid->height() >=
                        roomy.gridTop + roomy.bottomMargin + CTimeZonesCtrl::kDays * (kMinRow + roomy.rowSpacing);
    // Create aligned these two with the name field. They are saved because the whole layout is
    // replaced by the defaults on the next step, and restored after it.
    const int left = layout.gridLeft;
    const int nameLeft = layout.dayNameLeft;
    layout = roomy;
    if (!legend) {
      layout.gridTop = 30;
      layout.iconTop = 3;
      layout.bottomMargin = 22;
      layout.labelOffset = 3;
    }
    layout.gridLeft = left;
    layout.dayNameLeft = nameLeft;
    m_grid->SetShowLegend(legend);
    m_grid->SetLayout(layout);
  }
  // The event is not consumed, so the grid still handles its own resize.
  return QObject::eventFilter(watched, event);
}

// A value with bit 0x8000 set, or a scheme that does not load, leaves no record and gives the form
// of a new scheme; the value 3 loads scheme 3. Each call makes a new object, even for the same
// number, so a running write keeps its own record and SaveEnded sees that the pane has moved on.
void CPageTimeSchemes::ShowTimeScheme(int value)
{
  m_record.reset();
  if (!(value & 0x8000)) {
    auto record = std::make_shared<CTimeSchemeInfo>();
    if (record->Load(static_cast<SHORT>(value)))
      m_record = std::move(record);
  }
  RefreshControls();
}

bool CPageTimeSchemes::IsDefaultScheme() const
{
  return m_record && GetDefaultTimeSchemeID() == m_record->GetId();
}

void CPageTimeSchemes::RefreshControls()
{
  if (!m_window)
    return;
  // The name is set by code here, and listeners to the field's change signals are not told.
  const QSignalBlocker blockName(m_name);
  if (m_record) {
    m_record->FillTimeZonesCtrl(m_grid);
    m_name->setText(QString::fromStdU16String(m_record->GetName()));
    m_overrule->setChecked(m_record->GetOverruleHolidays());
    const bool isDefault = IsDefaultScheme();
    m_default->setChecked(isDefault);
    // The default scheme's tick cannot be taken away here; the default moves only when another
    // scheme is made the default.
    m_default->setEnabled(!isDefault);
  } else {
    for (int day = 0; day < CTimeZonesCtrl::kDays; ++day)
      m_grid->ClearDay(day);
    // No record: the grid is emptied, a suggested name is shown and the default box is free to be
    // ticked.
    m_name->setText(ResourceString(kNewTimeSchemeName));
    m_overrule->setChecked(false);
    m_default->setChecked(false);
    m_default->setEnabled(true);
  }
  m_grid->update();
}

void CPageTimeSchemes::OnEdited()
{
  m_changed = true;
  if (m_apply)
    m_apply->setEnabled(true);
}

void CPageTimeSchemes::SetStatus(int pane, const QString& text)
{
  if (m_context.frame)
    m_context.frame->SetStatusText(pane, text);
}

bool CPageTimeSchemes::IsDecidingNote() const
{
  return m_noteCall && m_noteCall->IsRunning();
}

// True as soon as one reader's installer options are missing, unreadable or not zero. A reader
// without a parameter database does not count. It talks to the readers and uses no pane state, so
// it can run on a worker.
bool CPageTimeSchemes::DecideNote(IApplication* api)
{
  CComPtr<ICollection> readers;
  if (!api || FAILED(api->get_Readers(&readers)) || !readers)
    return false;
  bool note = false;
  quarn::api::ForEachItem<IProximityReader>(readers, [&note](IProximityReader* reader) {
    CComPtr<IParameterDatabase> database;
    // The loop over the readers is not broken off; once the answer is true, the remaining readers
    // are passed over without being asked.
    if (note || FAILED(reader->get_ParameterDatabase(&database)) || !database)
      return;
    CComPtr<IParameter> parameter;
    CComVariant value;
    // The value is read as a flag: 0 becomes false and asks for no note, while any other number, 4
    // for instance, becomes true and does.
    if (database->FindParameter(nvpInstallerOptions, &parameter) != S_OK || !parameter ||
        FAILED(parameter->get_Value(&value)) || FAILED(value.ChangeType(VT_BOOL)) || value.boolVal != VARIANT_FALSE)
      note = true;
  });
  return note;
}

void CPageTimeSchemes::BuildTaskPane()
{
  if (!m_context.frame)
    return;
  auto& pane = m_context.frame->GetTaskPane();
  pane.RemoveAllPanes();
  auto* section = pane.AddPane(ResourceString(kTaskTimeSchemesHeader), QIcon());
  if (!section)
    return;
  section->AddCommand(ResourceString(kTaskAddTimeScheme), quarn::shell::ID_CREATE_TIME_SCHEME,
                      QIcon::fromTheme(QStringLiteral("list-add")));
  // The same condition as in QueryCommand, apart from a running write: neither a new scheme nor
  // the default one can be removed.
  if (m_record && !IsDefaultScheme())
    section->AddCommand(ResourceString(kTaskRemoveTimeScheme), quarn::shell::ID_DELETE,
                        QIcon::fromTheme(QStringLiteral("list-remove")));
}

bool CPageTimeSchemes::Activate()
{
  m_active = true;
  BuildTaskPane();
  RefreshControls();
  // The readers' parameters are read on a worker (the line may be busy); the note keeps its
  // last state until the answer comes.
  CComPtr<IApplication> api = m_context.api;
  // Keeps the answer in m_noteFlag as well, because ShowProgress hides the note during a write and
  // needs to know whether to bring it back.
  const auto decided = [this](bool note) {
    m_noteFlag = note;
    if (m_note)
      m_note->setVisible(m_noteFlag);
  };
  // Without the API the note is hidden. If an earlier question is still running, its answer is
  // awaited and no second one is started. If no worker can be started, the readers are asked right
  // here, which may take a while.
  if (!api)
    decided(false);
  else if (!IsDecidingNote() && !m_noteCall->Start([api, decided]() -> quarn::shell::CBackgroundCall::Done {
             const bool note = DecideNote(api);
             return [decided, note] { decided(note); };
           }))
    decided(DecideNote(api));
  SetStatus(quarn::shell::spCount, QString());
  SetStatus(quarn::shell::spMain, ResourceString(kReady));
  // Cleared after the controls are filled, so whatever the filling reported does not count as an
  // edit.
  m_changed = false;
  if (m_window) {
    m_apply->setEnabled(false);
    m_name->setFocus();
    m_name->selectAll();
  }
  return true;
}

bool CPageTimeSchemes::Deactivate(int flag)
{
  // The view is on its way to another item: a write asked for now refreshes only the names
  // in the reader view, once the change is over.
  m_active = false;
  // Only a pending edit with flag 0 is asked about. On Yes, Apply merely starts the write; leaving
  // the pane does not wait for it.
  if (m_changed && flag == 0 && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, nullptr, kTimeSchemeChanged, MessageIcon::Information,
                          MessageButtons::YesNoCancel) == MessageAnswer::Yes)
    Apply();
  m_changed = false;
  SetStatus(quarn::shell::spCount, QString());
  SetStatus(quarn::shell::spMain, ResourceString(kReady));
  return true;
}

bool CPageTimeSchemes::QueryCommand(int command, int menuId, qintptr)
{
  // Nothing can be removed while a write runs, since the write may be using the same record.
  const bool removable = m_record && !IsDefaultScheme() && !IsSaving();
  if (command == quarn::shell::pcDelete)
    return removable;
  if (command == quarn::shell::pcMenuCommand && menuId == quarn::shell::ID_REMOVE_TIME_SCHEME)
    return removable;
  return false;
}

bool CPageTimeSchemes::DoCommand(int command, const QVariant& argument, qintptr)
{
  if (command == quarn::shell::pcDelete ||
      (command == quarn::shell::pcMenuCommand && argument.toInt() == quarn::shell::ID_REMOVE_TIME_SCHEME)) {
    // The condition is tested here again, because the state may have changed since the command was
    // offered. The command counts as handled even when it is refused.
    if (QueryCommand(quarn::shell::pcDelete, 0, 0))
      RemoveTimeScheme();
    return true;
  }
  return false;
}

void CPageTimeSchemes::ShowProgress(bool show)
{
  if (!m_window)
    return;
  // The bar may still stand where an earlier write left it.
  if (show)
    m_progress->setValue(0);
  m_progress->setVisible(show);
  m_progressText->setVisible(show);
  // The note and the progress share the place beside the Apply button, so one gives way to the
  // other.
  m_note->setVisible(!show && m_noteFlag);
  m_window->repaint();
}

std::function<void(int, int)> CPageTimeSchemes::ProgressReport() const
{
  // Called on the worker that writes the readers: the bar moves on its own thread, if it is
  // still there (a pane left does not wait for its write).
  QPointer<QProgressBar> bar = m_progress;
  // The function holds only a guarded pointer to the bar and nothing of the pane, so the worker
  // may call it after the pane is gone.
  return [bar](int done, int total) {
    // The application object receives the call, not the bar, which could be destroyed while the
    // worker is posting to it. The bar is tested when the call runs on the application's thread; a
    // report of 2 out of 5 then sets the range to 0..5 and the value to 2.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [bar, done, total] {
          if (!bar)
            return;
          bar->setRange(0, total);
          bar->setValue(done);
        },
        Qt::QueuedConnection);
  };
}

// True once the write has started; its outcome arrives in SaveEnded. It refuses while another
// write runs.
bool CPageTimeSchemes::Apply()
{
  if (!m_window || IsSaving())
    return false;
  m_apply->setEnabled(false);
  const std::u16string name = m_name->text().left(2048).toStdU16String();
  const bool makeDefault = m_default->isChecked();

  // What the grid holds must be something a reader can take.
  CTimeSchemeInfo periods;
  // The periods go into a scratch record first, so a grid that is refused leaves the shown record
  // as it was. m_changed stays set in that case and the operator can correct the day and apply
  // again.
  periods.SetFromTimeZonesCtrl(*m_grid);
  const int invalidDay = periods.FirstInvalidDay();
  if (invalidDay >= 0) {
    if (m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, m_window, kInvalidPeriods, MessageIcon::Warning, MessageButtons::Ok,
                          m_grid->Text(invalidDay).toStdU16String());
    m_apply->setEnabled(true);
    return false;
  }

  const bool isNew = !m_record;
  std::shared_ptr<CTimeSchemeInfo> record = m_record;
  if (isNew) {
    // The list owns its records and dies with this block, so the first undefined slot is loaded
    // again into a record of its own. With schemes 0 to 2 defined and 3 undefined, the new scheme
    // becomes number 3.
    const std::unique_ptr<CTimeSchemeInfo> all = LoadTimeSchemeList(true);
    const CTimeSchemeInfo* free = all.get();
    while (free && free->GetKind() != CTimeSchemeInfo::kUndefined)
      free = free->GetNext();
    if (free) {
      auto fresh = std::make_shared<CTimeSchemeInfo>();
      if (fresh->Load(free->GetId()))
        record = std::move(fresh);
    }
    if (!record && m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, m_window, kNoFreeTimeScheme, MessageIcon::Warning, MessageButtons::Ok);
  }

  m_changed = false;
  if (!record) {
    if (m_context.frame && m_active)
      m_context.frame->RefreshReaderView(isNew);
    return false;
  }
  // An existing scheme is changed in place in m_record, on this thread and before the worker
  // starts, so the worker finds the record complete.
  record->SetFromTimeZonesCtrl(*m_grid);
  record->SetName(name);
  record->SetCode(CTimeSchemeInfo::kCodeUnstamped);
  record->SetOverruleHolidays(m_overrule->isChecked());
  auto write = std::make_shared<SchemeWrite>();
  write->record = record;
  write->scheme = record->GetName();
  write->api = m_context.api;
  write->makeDefault = makeDefault;
  write->isNew = isNew;
  // Nothing was started: the edit counts as pending again, so leaving the pane will ask about it.
  if (!SaveOnWorker(write)) {
    m_changed = true;
    m_apply->setEnabled(true);
    return false;
  }
  return true;
}

// Does not test for the default scheme itself; DoCommand does so through QueryCommand before
// calling it. Nothing changes until the dialog is answered with one of its two choices.
bool CPageTimeSchemes::RemoveTimeScheme()
{
  if (!m_record || IsSaving())
    return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CMovetoSchemeDlg dialog(m_record->GetId(), m_window ? m_window->window() : nullptr);
  const int result = dialog.exec();
  if (result != CMovetoSchemeDlg::MoveUsers && result != CMovetoSchemeDlg::RemoveUsers) {
    QApplication::restoreOverrideCursor();
    return false;
  }
  const SHORT target = result == CMovetoSchemeDlg::MoveUsers ? static_cast<SHORT>(dialog.Target()) : SHORT(-1);

  QApplication::restoreOverrideCursor();
  auto write = std::make_shared<SchemeWrite>();
  // The name is taken before the record is emptied, so a later message calls the scheme what the
  // operator called it.
  write->scheme = m_record->GetName();
  // A removal is written as a scheme without periods: the emptied record goes the same way to the
  // store and the readers as an edited one.
  m_record->ClearAllDays();
  m_changed = false;
  write->record = m_record;
  write->api = m_context.api;
  write->removal = true;
  write->target = target;
  return SaveOnWorker(write);
}

void CPageTimeSchemes::SaveEnded(const SchemeWrite& write)
{
  m_saving = false;
  EnableEditing(true);
  ShowProgress(false);
  if (!write.removal) {
    // A new scheme becomes the one shown, unless the pane shows another by now.
    if (write.stored && write.isNew && !m_record)
      m_record = write.record;
    // Has to follow EnableEditing, which enabled the default box: if the scheme is the default
    // now, the box is ticked and disabled here.
    if (write.stored && m_record == write.record)
      RefreshControls();
  }
  if (!m_context.frame)
    return;
  // The reader view shows the scheme's item while the pane still shows the scheme; once the
  // operator moved on, only the names follow (after the change of view is over).
  const bool reselect = write.removal || write.isNew;
  // The pointers are compared, not the ids, so a scheme shown again in the meantime counts as
  // another one, even under the same number.
  if (m_active && m_record == write.record) {
    m_context.frame->RefreshReaderView(reselect);
    // Comes after the refresh, because a new scheme can be selected only once the view lists it. A
    // removed scheme is not selected.
    if (!write.removal && write.stored)
      m_context.frame->SelectTimeScheme(write.record->GetId());
  } else if (write.stored) {
    quarn::shell::IFrameServices* frame = m_context.frame;
    // The zero timer runs after the current event, and the window is its context, so nothing
    // happens if the window goes first. Only copies are captured, which keeps the pane itself out
    // of it.
    QTimer::singleShot(0, m_window, [frame, reselect] { frame->RefreshReaderView(reselect); });
  }
}

// ---- the move-to-scheme dialog -------------------------------------------------------------

CMovetoSchemeDlg::CMovetoSchemeDlg(int removedId, QWidget* parent) : QDialog(parent), m_removedId(removedId)
{
  setWindowTitle(DialogText(kDialogId, 0));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(this, kMoveSchemeIcon, QStyle::SP_MessageBoxQuestion));
  icon->setAlignment(Qt::AlignTop);
  // The dialog's result codes serve as the control ids of the two choices too, so one constant
  // finds the caption and reports the answer.
  m_move = new QRadioButton(DialogText(kDialogId, MoveUsers), this);
  m_move->setObjectName(QStringLiteral("moveUsers"));
  m_remove = new QRadioButton(DialogText(kDialogId, RemoveUsers), this);
  m_remove->setObjectName(QStringLiteral("removeUsers"));
  m_schemesLabel = new QLabel(DialogText(kDialogId, kSchemesLabel), this);
  m_schemes = new QComboBox(this);
  m_schemes->setObjectName(QStringLiteral("targetScheme"));
  m_schemesLabel->setBuddy(m_schemes);

  const std::unique_ptr<CTimeSchemeInfo> schemes = LoadTimeSchemeList(false);
  // The scheme being removed cannot take its own users, so it is left out: removing 4 from 0, 4
  // and 7 offers 0 and 7. The id travels as item data, because the row number says nothing about
  // it.
  for (const CTimeSchemeInfo* s = schemes.get(); s; s = s->GetNext())
    if (s->GetId() != m_removedId)
      m_schemes->addItem(QString::fromStdU16String(s->GetName()), static_cast<int>(s->GetId()));
  // The default scheme is proposed first. If it is not in the list, the first entry is taken, and
  // an empty list has no selection.
  const int preferred = m_schemes->findData(static_cast<int>(GetDefaultTimeSchemeID()));
  m_schemes->setCurrentIndex(preferred >= 0 ? preferred : (m_schemes->count() > 0 ? 0 : -1));
  m_move->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
  buttons->button(QDialogButtonBox::Ok)->setText(DialogText(kDialogId, IDOK));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
  buttons->button(QDialogButtonBox::Cancel)->setText(DialogText(kDialogId, IDCANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CMovetoSchemeDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(Cancelled); });
  // The two radio buttons share a parent and exclude each other, so every change of choice toggles
  // this one and one connection is enough.
  connect(m_move, &QRadioButton::toggled, this, &CMovetoSchemeDlg::UpdateChoice);

  auto* choice = new QVBoxLayout;
  choice->addWidget(m_move);
  auto* target = new QHBoxLayout;
  target->addSpacing(20);
  target->addWidget(m_schemesLabel);
  target->addWidget(m_schemes, 1);
  choice->addLayout(target);
  choice->addWidget(m_remove);
  choice->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(8);
  row->addLayout(choice, 1);
  auto* page = new QVBoxLayout(this);
  page->addLayout(row);
  page->addWidget(buttons);
  // The first choice was checked before the signal was connected, so the state of the list has to
  // be set once by hand.
  UpdateChoice();
}

void CMovetoSchemeDlg::UpdateChoice()
{
  const bool move = m_move->isChecked();
  m_schemesLabel->setEnabled(move);
  m_schemes->setEnabled(move);
}

void CMovetoSchemeDlg::OnOk()
{
  // Reset on every OK; the target keeps -1 when the users are to be removed.
  m_target = -1;
  if (!m_move->isChecked()) {
    done(RemoveUsers);
    return;
  }
  if (m_schemes->currentIndex() >= 0)
    m_target = m_schemes->currentData().toInt();
  done(MoveUsers);
}

}  // namespace quarn::panes

// Both tables keep a reference to the context, so it must live as long as they can create panes or
// dialogs.
void PlugTimeSchemesPane(quarn::shell::CPaneTable& panes, quarn::shell::CDialogTable& dialogs,
                         quarn::shell::AppContext& context)
{
  panes.Plug(
      quarn::shell::PaneKind::TimeSchemes,
      [&context](bool) -> std::unique_ptr<quarn::shell::CPaneBase> {
        return std::make_unique<quarn::panes::CPageTimeSchemes>(context);
      },
      [](quarn::shell::CPaneBase& pane, int value) {
        // The table hands over its general pane type; a pane of another kind is left alone.
        if (auto* schemes = dynamic_cast<quarn::panes::CPageTimeSchemes*>(&pane))
          schemes->ShowTimeScheme(value);
      });
  dialogs.Plug(quarn::shell::DialogId::CreateUserDatabase,
               [&context](QWidget* owner, const quarn::shell::DialogRequest&) {
                 // Without an owner the active window becomes the parent, so the dialog is still
                 // modal to what the operator sees. The value returned below does not depend on
                 // how the dialog was closed.
                 quarn::panes::CCreateUserDatabaseDlg dialog(context, owner ? owner : QApplication::activeWindow());
                 dialog.exec();
                 return 2;
               });
}
