/*
 * Lets an installer choose the file-system layout for the found readers and passes the chosen
 * readers on to the page that changes them. Activation starts a background read of what the
 * readers tell; its result goes back into the reader records, the list and the layout box. Ticks
 * then decide whether Next is offered, and leaving forward stores the layout, the restore choice
 * and copies of the chosen records. The row vectors run parallel to the model's rows, so the three
 * must be cleared and filled together. The time-scheme setting switches the layouts offered, the
 * Next rule and which readers are taken.
 */
#include "WizPageConfigSelectFileSystem.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComPtr.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLatin1Char>
#include <QMenu>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStyle>
#include <QTreeView>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeList;
using config_pages::SetColumns;

namespace {

constexpr UINT kLayoutLabel = 3031;
constexpr UINT kRestoreBox = 3134;

}  // namespace

CWizPageConfigSelectFileSystem::CWizPageConfigSelectFileSystem(quarn::shell::AppContext& context,
                                                               CWizardValueStore* store)
  : CConfigPageBase(kSelectFileSystemPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleSelectFileSystem));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleSelectFileSystem));
}

CWizPageConfigSelectFileSystem::~CWizPageConfigSelectFileSystem() = default;

void CWizPageConfigSelectFileSystem::OnInitPage()
{
  m_images = LoadReaderStateImages();
  auto* layout = new QVBoxLayout(this);
  m_header = new QLabel(this);
  m_header->setObjectName(QStringLiteral("headerText"));
  m_header->setWordWrap(true);
  layout->addWidget(m_header);

  m_model = new QStandardItemModel(this);
  m_list = MakeList(this, new QTreeView(this), m_model, "readerList");
  SetColumns(
      m_list, m_model,
      {{kColumnReader, 120}, {kColumnAddress, 60}, {kColumnSerialNumber, 100}, {kConfigColumnCurrentFileSystem, 140}});
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, &CWizPageConfigSelectFileSystem::ShowMenu);
  // SetAllChecked changes many rows under m_filling and applies the rule once at the end; without
  // the flag the buttons would be posted again for each row.
  connect(m_model, &QStandardItemModel::itemChanged, this, [this] {
    if (!m_filling)
      ApplyNextRule();
  });
  layout->addWidget(m_list, 1);

  m_layouts = new QComboBox(this);
  m_layouts->setObjectName(QStringLiteral("layoutBox"));
  auto* label = new QLabel(DialogText(kSelectFileSystemPage, kLayoutLabel), this);
  label->setBuddy(m_layouts);
  // The descriptions are long: the box takes the page's whole width under its label, its
  // list is as wide as its longest entry, and the chosen one is in the tooltip.
  layout->addWidget(label);
  layout->addWidget(m_layouts);
  connect(m_layouts, &QComboBox::currentTextChanged, m_layouts, &QWidget::setToolTip);

  m_restore = new QCheckBox(DialogText(kSelectFileSystemPage, kRestoreBox), this);
  m_restore->setObjectName(QStringLiteral("restoreData"));
  // Ticked by default: only a stored value of false clears the box, a setting that was never
  // stored does not.
  m_restore->setChecked(!HasConfig(u"RestoreData") || ConfigBool(u"RestoreData"));
  layout->addWidget(m_restore);
}

int CWizPageConfigSelectFileSystem::OnSetActive()
{
  EnableSheetClose(true);
  // Without an installer logon the page is passed over by returning another page's id; the flag
  // records that for the other pages. Returning 0 shows this page.
  if (!InstallerLogon()) {
    SetBool(u"ShowFileSystemPages", false);
    return kUpdateSchemesPage;
  }
  SetBool(u"ShowFileSystemPages", true);
  Read();
  return 0;
}

void CWizPageConfigSelectFileSystem::Read()
{
  if (!m_read.Begin())
    return;  // the running read's result is read again
  // Nothing to choose from until the readers are read.
  m_filling = true;
  m_model->removeRows(0, m_model->rowCount());
  m_rowReaders.clear();
  m_rowLayouts.clear();
  m_filling = false;
  m_list->setEnabled(false);
  m_layouts->setEnabled(false);
  m_header->setText(
      ResourceString(UseTimeSchemes() ? kConfigFileSystemHeaderTimeSchemes : kConfigFileSystemHeaderNoTimeSchemes));
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);

  struct Ask {
    CComPtr<IProximityReader> reader;
    bool configuration;  // the record does not know it yet
    bool firmware;
  };
  const CWizardValueStore::ReaderList found = GetReaderList(u"FoundReaders");
  // The questions are gathered from the records here, so the background part works on its own
  // copies and touches neither the records nor the widgets.
  std::vector<Ask> asks;
  for (CReaderInfo* r = found.get(); r; r = r->GetNext())
    asks.push_back({r->GetReader(), r->GetSoftwareConfiguration() == 255, r->GetVersion(vtFirmware) < 0});
  const auto read = [asks] {
    std::vector<ReaderFacts> facts;
    for (const Ask& ask : asks) {
      // One fact is pushed per question, also for a record without a reader object, whose layout
      // stays 0. Fill matches facts to records by position, so skipping one would shift all that
      // follow.
      ReaderFacts fact;
      if (ask.reader) {
        fact.layout = ReaderFileSystem(ask.reader);
        ESoftwareConfiguration configuration = scUnknown;
        if (ask.configuration && SUCCEEDED(ask.reader->get_SoftwareConfiguration(&configuration)))
          fact.configuration = configuration;
        // Only the low byte is the version: a reply of 0x0168 is kept as 0x68, which is 104. A
        // failed call leaves the fact empty and the record as it was.
        SHORT version = 0;
        if (ask.firmware && SUCCEEDED(ask.reader->GetVersion(vtFirmware, &version)))
          fact.firmware = static_cast<SHORT>(version & 0xFF);
      }
      facts.push_back(fact);
    }
    return facts;
  };
  // The first function does the slow reading and returns the step that fills the page; it holds
  // the found list, so the records outlive the read. The second starts over when the page was
  // activated again meanwhile.
  m_read.Run(
      [this, read, found]() -> quarn::shell::CBackgroundCall::Done {
        const std::vector<ReaderFacts> facts = read();
        return [this, found, facts] { Fill(found, facts); };
      },
      [this] { Read(); });
}

void CWizPageConfigSelectFileSystem::Fill(const CWizardValueStore::ReaderList& found,
                                          const std::vector<ReaderFacts>& facts)
{
  m_filling = true;
  const bool timeSchemes = UseTimeSchemes();
  m_model->removeRows(0, m_model->rowCount());
  m_rowReaders.clear();
  m_rowLayouts.clear();
  m_list->setEnabled(true);
  m_layouts->setEnabled(true);
  m_header->setText(
      ResourceString(timeSchemes ? kConfigFileSystemHeaderTimeSchemes : kConfigFileSystemHeaderNoTimeSchemes));

  int common = -1;
  bool same = true;
  size_t position = 0;
  for (CReaderInfo* r = found.get(); r; r = r->GetNext(), ++position) {
    // A position without a fact falls back to the defaults: layout 0, and nothing to write into
    // the record.
    const ReaderFacts fact = position < facts.size() ? facts[position] : ReaderFacts{};
    const int layout = fact.layout;
    if (fact.configuration)
      r->SetSoftwareConfiguration(*fact.configuration);
    if (fact.firmware)
      r->SetVersion(vtFirmware, *fact.firmware);
    // The first reader sets the common layout and each later one is compared with it. Layouts 3,
    // 3, 5 leave common at 3 but clear same, so 3 is not preselected.
    if (r == found.get())
      common = layout;
    else if (layout != common)
      same = false;

    QList<QStandardItem*> cells;
    // The serial number is shown as eight upper-case hex digits, so 0x1A2B reads 00001A2B. A basic
    // configuration shows its layout as unknown, though m_rowLayouts still keeps the number for
    // the Next rule.
    cells
        << new QStandardItem(QString::fromStdU16String(r->GetName()))
        << new QStandardItem(QString::number(r->GetNetworkAddress()))
        << new QStandardItem(
               QStringLiteral("%1").arg(static_cast<quint32>(r->GetSerialNumber()), 8, 16, QLatin1Char('0')).toUpper())
        << new QStandardItem(r->GetSoftwareConfiguration() == scBasic ? ResourceString(kUnknown)
                                                                      : QString::number(layout));
    cells[0]->setCheckable(true);
    cells[0]->setCheckState(Qt::Unchecked);
    if (kStateImageReader < m_images.size())
      cells[0]->setIcon(m_images[kStateImageReader]);
    m_model->appendRow(cells);
    m_rowReaders.push_back(r);
    m_rowLayouts.push_back(layout);
  }

  // The layout that all readers share is offered first if it suits the mode. With an empty list
  // common stays -1, so the mode's own default is taken.
  int preselect;
  if (timeSchemes)
    preselect = same && (common == 16 || common == 17) ? common : kFirstTimeSchemeLayout;
  else
    preselect = same && common >= 0 && common < kFirstTimeSchemeLayout ? common : kDefaultLayout;
  m_layouts->clear();
  // The two modes split the numbers at kFirstTimeSchemeLayout without overlap. Each entry carries
  // its layout number as data, because its row differs from the number when the list does not
  // start at 0.
  const int first = timeSchemes ? kFirstTimeSchemeLayout : 0;
  const int last = timeSchemes ? kLastLayout : kFirstTimeSchemeLayout - 1;
  for (int number = first; number <= last; ++number)
    m_layouts->addItem(FileSystemEntryText(number, timeSchemes), number);
  QAbstractItemView* entries = m_layouts->view();
  int widest = 0;
  for (int i = 0; i < m_layouts->count(); ++i)
    widest = std::max(widest, entries->fontMetrics().horizontalAdvance(m_layouts->itemText(i)));
  // Room is added for the frame on both sides, a little padding and a scroll bar, so that the
  // longest text is not cut off.
  entries->setMinimumWidth(widest + 2 * entries->frameWidth() + 2 * entries->fontMetrics().averageCharWidth() +
                           entries->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  const int index = m_layouts->findData(preselect);
  m_layouts->setCurrentIndex(index >= 0 ? index : m_layouts->findData(kDefaultLayout));
  m_filling = false;
  ApplyNextRule();
}

// Next is offered when each unticked reader already has a layout of the current mode; ticked ones
// are skipped because they are about to be changed. An empty list passes.
void CWizPageConfigSelectFileSystem::ApplyNextRule()
{
  const bool timeSchemes = UseTimeSchemes();
  bool fits = true;
  for (int row = 0; row < m_model->rowCount(); ++row) {
    if (m_model->item(row, 0)->checkState() == Qt::Checked)
      continue;
    // A record without a reader object counts as layout 0, which fits without time schemes and
    // blocks Next with them until its row is ticked.
    const int layout = m_rowReaders[static_cast<size_t>(row)]->GetReader() ? m_rowLayouts[static_cast<size_t>(row)] : 0;
    if (timeSchemes ? layout < kFirstTimeSchemeLayout : layout >= kFirstTimeSchemeLayout)
      fits = false;
  }
  PostWizardButtons(fits ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT
                         : CPropertySheetEx::PSWIZB_BACK);
}

void CWizPageConfigSelectFileSystem::SetAllChecked(bool checked)
{
  m_filling = true;
  for (int row = 0; row < m_model->rowCount(); ++row)
    m_model->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  m_filling = false;
  ApplyNextRule();
}

void CWizPageConfigSelectFileSystem::ShowMenu(const QPoint& position)
{
  // No bulk ticking with time schemes, where OnWizardNext takes all rows whatever their ticks.
  if (UseTimeSchemes())
    return;
  QMenu menu(this);
  menu.addAction(ResourceString(kMenuSelectAll), this, [this] { SetAllChecked(true); });
  menu.addAction(ResourceString(kMenuDeselectAll), this, [this] { SetAllChecked(false); });
  menu.exec(m_list->viewport()->mapToGlobal(position));
}

int CWizPageConfigSelectFileSystem::SelectedLayout() const
{
  // An empty box has no current data. That must give -1 and not 0, since 0 is a layout number of
  // its own.
  const QVariant data = m_layouts->currentData();
  return data.isValid() ? data.toInt() : -1;
}

int CWizPageConfigSelectFileSystem::OnWizardNext()
{
  // The rows are cleared while a read runs, so going on now would store an empty selection; -1
  // keeps the wizard here.
  if (IsReading())
    return -1;
  SetBool(u"RestoreData", m_restore->isChecked(), quarn::settings::kConfigurationKey);
  if (const int layout = SelectedLayout(); layout >= 0)
    StoreInt(u"FileSystem", layout, quarn::settings::kConfigurationKey);
  // With time schemes every reader is brought to the layout; the page skips those at it.
  const bool all = UseTimeSchemes();
  std::shared_ptr<CReaderInfo> selected;
  for (int row = 0; row < m_model->rowCount(); ++row) {
    if (!all && m_model->item(row, 0)->checkState() != Qt::Checked)
      continue;
    // The next page gets copies in a list of their own, so linking them does not disturb the found
    // list. The first copy becomes the head and the others are appended in row order; with nothing
    // chosen the list stays null.
    auto copy = std::make_unique<CReaderInfo>();
    copy->CopyFrom(*m_rowReaders[static_cast<size_t>(row)], false);
    if (!selected)
      selected = std::move(copy);
    else
      selected->Append(std::move(copy));
  }
  SetReaderList(u"SelectedFileSystemReaders", selected);
  return kFileSystemPage;
}

int CWizPageConfigSelectFileSystem::OnWizardBack()
{
  // Back follows the pages that were really shown: the upload page if there was one, otherwise the
  // firmware choice, and without firmware pages the time schemes or the readers.
  if (GetBool(u"ShowFirmwarePages"))
    return GetBool(u"ShowUploadPage") ? 0 : kSelectFirmwarePage;
  return GetBool(u"ShowTimeSchemePages") ? kTimeSchemesPage : kReadersPage;
}
