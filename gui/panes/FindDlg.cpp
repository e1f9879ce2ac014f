/*
 * Builds the two pages of the find sheet and turns what is entered into one set of search
 * criteria. Both pages write to the same criteria object, which the sheet owns, so a page stores
 * its result only when it is the active one and its input has passed the checks. The shared base
 * sets the flags and the user first, then lets the page add its own range and dates, and adds the
 * all-readers flag last. Name and card input exclude each other, and each text change re-evaluates
 * which fields are open.
 */
#include "FindDlg.h"

#include "PaneTextIds.h"

#include "api/link/CardFields.h"
#include "gui/controls/CardTypeBase.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/DialogText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// Limit of the name field, in characters as QLineEdit counts them.
constexpr int kFindNameChars = 25;

constexpr UINT kEventsDialog = 310;
constexpr UINT kUsersDialog = 311;

QString Label(UINT dialog, UINT control)
{
  return DialogText(dialog, control);
}

}  // namespace

// The dialog id serves twice: the base class gets it, and each label is looked up under it. Text 0
// of a dialog is its caption. The criteria are held by reference and must outlive the page.
CFindPageBase::CFindPageBase(int dialogId, quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent)
  : CCardTypeBaseDlg(dialogId, nullptr, parent), m_context(context), m_criteria(criteria),
    m_dialog(static_cast<UINT>(dialogId))
{
  setWindowTitle(Label(m_dialog, 0));
}

void CFindPageBase::BuildCommon(UINT nameId, UINT cardTypeId, UINT facilityId, UINT cardNumberId, UINT allReadersId,
                                UINT cardGroupId, const std::function<QWidget*()>& makeExtra)
{
  auto* layout = new QVBoxLayout(this);
  auto* card = new QGroupBox(Label(m_dialog, cardGroupId), this);
  auto* form = new QFormLayout(card);
  m_name = new QLineEdit(card);
  // The object names are the control ids in decimal, so a control can be looked up by the id its
  // label also uses.
  m_name->setObjectName(QString::number(nameId));
  m_name->setMaxLength(kFindNameChars);
  m_cardTypeCombo = new QComboBox(card);
  m_cardTypeCombo->setObjectName(QString::number(cardTypeId));
  m_facility = new QLineEdit(card);
  m_facility->setObjectName(QString::number(facilityId));
  m_cardNumber = new QLineEdit(card);
  m_cardNumber->setObjectName(QString::number(cardNumberId));
  form->addRow(Label(m_dialog, nameId), m_name);
  form->addRow(Label(m_dialog, cardTypeId), m_cardTypeCombo);
  form->addRow(Label(m_dialog, facilityId), m_facility);
  form->addRow(Label(m_dialog, cardNumberId), m_cardNumber);
  layout->addWidget(card);
  if (QWidget* extra = makeExtra ? makeExtra() : nullptr)
    layout->addWidget(extra);
  m_allReaders = new QCheckBox(Label(m_dialog, allReadersId), this);
  m_allReaders->setObjectName(QString::number(allReadersId));
  // Without a current reader there is nothing for a single-reader search to run on, so the box
  // starts ticked.
  m_allReaders->setChecked(m_context.currentReader == nullptr);
  layout->addWidget(m_allReaders);
  layout->addStretch(1);
  InitCardType(m_cardTypeCombo, m_facility, m_cardNumber);
  // Connected last, after the page's own part is built: the users page's UpdateEnabling also uses
  // its level box, which must exist before a text change can arrive.
  for (QLineEdit* edit : {m_name, m_facility, m_cardNumber})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateEnabling(); });
}

void CFindPageBase::OnInitPage()
{
  UpdateEnabling();
}

// Whichever side is filled first locks the other: a typed name closes the card fields, a facility
// code or card number closes the name, and emptying the field opens them again. The card type does
// not count as input, since a combo box has a selection without the operator's doing.
void CFindPageBase::UpdateEnabling()
{
  const bool cardGiven = !m_facility->text().isEmpty() || !m_cardNumber->text().isEmpty();
  const bool nameGiven = !m_name->text().isEmpty();
  m_name->setEnabled(!cardGiven);
  m_cardTypeCombo->setEnabled(!nameGiven);
  m_cardNumber->setEnabled(!nameGiven);
  // The facility field also follows the card type (types without facility codes); the card
  // type's own handling runs only when the type changes, so typing stores no facility code.
  if (nameGiven)
    m_facility->setEnabled(false);
  else if (CardType())
    m_facility->setEnabled(HasFacilityCode(CardType()->SelectedType()));
}

// Returns 0 to accept the page, or a value that keeps the sheet open on it after a message. The
// criteria of the sheet stay as they were whenever the input is refused.
int CFindPageBase::OnApply()
{
  // The page that is not shown accepts without storing anything; otherwise it would overwrite the
  // criteria of the page the operator used.
  if (!GetSheet() || GetSheet()->GetActivePage() != this)
    return 0;
  // A facility code alone names no card, as the card key needs a number.
  if (!m_facility->text().isEmpty() && m_cardNumber->text().isEmpty()) {
    if (m_context.messageBox)
      quarn::shell::ShowResourceMessage(*m_context.messageBox, this, kNotOnlyFacility,
                                        quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
    return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
  }
  // A card no reader can hold is refused here, with its range, rather than searched for.
  const bool byCard = m_name->text().isEmpty() && !m_cardNumber->text().isEmpty();
  if (byCard && CardType()) {
    // The fault tells which field is wrong, so that after the message the focus goes to that
    // field.
    if (const CCardTypeBase::EntryFault fault = CardType()->CheckEntry()) {
      if (m_context.messageBox)
        m_context.messageBox->Show(this, CardEntryMessageId(fault), CardEntryMessage(fault),
                                   quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      (fault.field == CCardTypeBase::EntryFault::FacilityCode ? m_facility : m_cardNumber)->setFocus();
      return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
    }
  }
  // Collected in a local and copied to the shared criteria at the end, after every check has
  // passed.
  SearchCriteria criteria;
  criteria.flags = SearchFlags();
  // A name goes in as typed. A card goes in as its key: type 2, an empty facility code and number
  // 1234 give "~2~0~1234~". With neither, the user keeps its initial value.
  if (!m_name->text().isEmpty())
    criteria.user = CComVariant(m_name->text().toStdU16String());
  else if (byCard)
    criteria.user = CComVariant(CardKey(CardType() ? CardType()->SelectedType() : 0, m_facility->text().trimmed(),
                                        m_cardNumber->text().trimmed())
                                    .toStdU16String());
  // Must follow the user, because the users page chooses its level range by whether a user is set.
  FillCriteria(criteria);
  if (m_allReaders->isChecked())
    criteria.flags |= sfSearchAllReaders;
  m_criteria = criteria;
  return 0;
}

CFindEvents::CFindEvents(quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent)
  : CFindPageBase(kEventsDialog, context, criteria, parent)
{
  BuildCommon(3030, 9903, 9904, 9901, 9902, 2351, [this] { return BuildEventChoices(); });
}

QWidget* CFindEvents::BuildEventChoices()
{
  auto* extra = new QWidget(this);
  auto* layout = new QVBoxLayout(extra);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* type = new QGroupBox(Label(kEventsDialog, 2353), extra);
  auto* typeLayout = new QVBoxLayout(type);
  m_eventType = new QComboBox(type);
  m_eventType->setObjectName(QStringLiteral("2352"));
  // Relies on the six text ids being consecutive, with "all events" first. The id is kept as the
  // item's data and is what EventRange later switches on.
  for (UINT id = kFindAllEvents; id <= kFindAllEvents + 5; ++id)
    m_eventType->addItem(quarn::shell::ResourceString(id), static_cast<int>(id));
  m_eventType->setCurrentIndex(0);
  typeLayout->addWidget(m_eventType);
  layout->addWidget(type);

  auto* range = new QGroupBox(Label(kEventsDialog, 2354), extra);
  auto* rangeLayout = new QFormLayout(range);
  m_useDates = new QCheckBox(Label(kEventsDialog, 3035), range);
  m_useDates->setObjectName(QStringLiteral("3035"));
  // The proposed range covers three calendar days, today and the two before it. It takes effect
  // once the box above is ticked.
  m_from = new QDateEdit(QDate::currentDate().addDays(-2), range);
  m_from->setObjectName(QStringLiteral("2350"));
  m_from->setCalendarPopup(true);
  m_to = new QDateEdit(QDate::currentDate(), range);
  m_to->setObjectName(QStringLiteral("9905"));
  m_to->setCalendarPopup(true);
  m_from->setEnabled(false);
  m_to->setEnabled(false);
  rangeLayout->addRow(m_useDates);
  rangeLayout->addRow(Label(kEventsDialog, 2350), m_from);
  rangeLayout->addRow(Label(kEventsDialog, 9905), m_to);
  layout->addWidget(range);
  connect(m_useDates, &QCheckBox::toggled, this, [this](bool on) {
    m_from->setEnabled(on);
    m_to->setEnabled(on);
  });
  return extra;
}

void CFindEvents::FillCriteria(SearchCriteria& criteria)
{
  criteria.range = EventRange(static_cast<UINT>(m_eventType->currentData().toInt()));
  // Without the tick both dates keep their initial values. With it both end days count in full:
  // the same day in both fields searches from 00:00:00 to 23:59:59.
  if (m_useDates->isChecked()) {
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    // A DATE is a plain floating-point number, so VT_DATE is given to mark the value as a date.
    criteria.startDate = CComVariant(StartOfDay(from.year(), from.month(), from.day()), VT_DATE);
    criteria.endDate = CComVariant(EndOfDay(to.year(), to.month(), to.day()), VT_DATE);
  }
}

CFindUsers::CFindUsers(quarn::shell::AppContext& context, SearchCriteria& criteria, QWidget* parent)
  : CFindPageBase(kUsersDialog, context, criteria, parent)
{
  BuildCommon(3029, 9803, 9800, 9801, 9802, 3033, [this] {
    auto* group = new QGroupBox(Label(kUsersDialog, 3032), this);
    auto* layout = new QVBoxLayout(group);
    m_level = new QComboBox(group);
    m_level->setObjectName(QStringLiteral("3031"));
    m_level->addItem(quarn::shell::ResourceString(kFindAllLevels), -1);
    // Each item carries its level as data, and its text id is the base plus the level, so level 5
    // shows text kUserLevelBase + 5. Levels 3 and 4 are not offered; -1 above stands for all
    // levels.
    for (int level : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12})
      m_level->addItem(quarn::shell::ResourceString(kUserLevelBase + static_cast<UINT>(level)), level);
    m_level->setCurrentIndex(0);
    layout->addWidget(m_level);
    return group;
  });
}

// The level box is open while no user is named by name, facility code or card number, so it
// follows the same text changes as the base fields.
void CFindUsers::UpdateEnabling()
{
  CFindPageBase::UpdateEnabling();
  m_level->setEnabled(m_name->text().isEmpty() && m_facility->text().isEmpty() && m_cardNumber->text().isEmpty());
}

void CFindUsers::FillCriteria(SearchCriteria& criteria)
{
  const LONG level = m_level->currentData().toInt();
  // For "all levels" (-1) the range is 0 to 12 without a user and empty with one.
  criteria.range = LevelRange(level, criteria.user.vt != VT_EMPTY);
}

CFindDlg::CFindDlg(quarn::shell::AppContext& context, int startPage, QWidget* parent)
  : CPropertySheetEx(parent, Style::Tabbed)
{
  setWindowTitle(quarn::shell::ResourceString(kFindCaption));
  // Both pages get a reference to this sheet's criteria, so the last successful OnApply of the
  // active page decides what the sheet returns.
  m_events = new CFindEvents(context, m_criteria);
  m_users = new CFindUsers(context, m_criteria);
  AddPage(m_events);
  AddPage(m_users);
  // Any start page other than 1 opens the events page.
  SetStartPage(startPage == 1 ? 1 : 0);
}

// Each pointer may be null when the caller does not want that value.
void CFindDlg::GetSearchCriteria(LONG* flags, VARIANT* user, VARIANT* range, VARIANT* startDate, VARIANT* endDate) const
{
  if (flags)
    *flags = m_criteria.flags;
  const auto copy = [](VARIANT* to, const CComVariant& from) {
    if (to) {
      // VariantInit frees nothing, so the caller passes variants that hold no value yet, and
      // clears the copies when done with them.
      VariantInit(to);
      VariantCopy(to, &from);
    }
  };
  copy(user, m_criteria.user);
  copy(range, m_criteria.range);
  copy(startDate, m_criteria.startDate);
  copy(endDate, m_criteria.endDate);
}

}  // namespace quarn::panes
