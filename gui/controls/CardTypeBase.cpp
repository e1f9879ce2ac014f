/*
 * Keeps a facility field and a card-number field in step with the selected card type, and checks
 * what was typed. Init() comes first: it fills the list, connects the change signal and applies
 * the first entry. From then on OnCardTypeChanged() moves facility codes between the field and a
 * registry value per type, with m_appliedType telling which type the present text belongs to.
 * CheckEntry() only reads, so an entry can be tested before SaveLastFacility() stores its code.
 */
#include "gui/controls/CardTypeBase.h"
#include "gui/controls/SettingsKeys.h"

#include "api/link/CardFields.h"
#include "platform/registry/Registry.h"

#include <QCollator>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

namespace {

constexpr int kMaxFacilityChars = 24;

std::u16string FacilityKey(int cardType)
{
  return quarn::settings::KeyPath(quarn::settings::kFacilitiesKey, QString::number(cardType).toStdU16String());
}

}  // namespace

const std::vector<int>& CCardTypeBase::OfferedTypes()
{
  static const std::vector<int> types{0, 1, 2, 3, 4, 5, 8, 9};
  return types;
}

CCardTypeBase::CCardTypeBase(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber, QObject* parent)
  : QObject(parent), m_cardType(cardType), m_facility(facility), m_cardNumber(cardNumber)
{
}

bool CCardTypeBase::Init(const std::function<QString(int)>& typeText)
{
  // Text and type are sorted together and the type goes along as item data, so SelectedType() does
  // not depend on the sorted position.
  struct Entry {
    QString text;
    int type;
  };
  std::vector<Entry> entries;
  for (int type : OfferedTypes())
    entries.push_back({typeText ? typeText(type) : QString::number(type), type});
  QCollator collator;
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return collator.compare(a.text, b.text) < 0; });
  // Clearing and filling would emit index changes; they are held back until the function ends, and
  // OnCardTypeChanged() is called once by hand instead.
  const QSignalBlocker blocker(m_cardType);
  m_cardType->clear();
  for (const Entry& entry : entries)
    m_cardType->addItem(entry.text, entry.type);
  m_cardType->setCurrentIndex(0);
  // UniqueConnection keeps a second Init() from connecting the slot twice.
  connect(m_cardType, &QComboBox::currentIndexChanged, this, &CCardTypeBase::OnCardTypeChanged, Qt::UniqueConnection);
  OnCardTypeChanged();
  return true;
}

int CCardTypeBase::SelectedType() const
{
  return m_cardType->currentData().isValid() ? m_cardType->currentData().toInt() : -1;
}

QString CCardTypeBase::LastFacility(int cardType)
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, FacilityKey(cardType).c_str()) != 0)
    return {};
  char16_t buffer[kMaxFacilityChars + 1] = {};
  if (key.QueryString(u"LastFacility", buffer, kMaxFacilityChars + 1) != 0)
    return {};
  return QString::fromUtf16(buffer).left(kMaxFacilityChars);
}

bool CCardTypeBase::StoreLastFacility(int cardType, const QString& facility)
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, FacilityKey(cardType).c_str(), CRegistry::OpenCreate) != 0)
    return false;
  // The same limit as in LastFacility(), so stored text fits the buffer when read back.
  const std::u16string text = facility.left(kMaxFacilityChars).toStdU16String();
  return key.SetString(u"LastFacility", text.c_str()) == 0;
}

namespace {

// Digits only; the range check goes to the shared validators, which read the same digits.
bool AllDigits(const QString& text)
{
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return false;
  return true;
}

}  // namespace

CCardTypeBase::EntryFault CCardTypeBase::CheckEntry(int cardType, const QString& facility, const QString& cardNumber)
{
  EntryFault fault;
  // A maximum of 0 means the type takes no card number, so the type itself is the fault and
  // fault.maximum stays 0.
  if (quarn::cardfields::CardNumberMax(cardType) == 0) {
    fault.field = EntryFault::CardType;
    return fault;
  }
  if (HasFacilityCode(cardType)) {
    const QString code = facility.trimmed();
    // AllDigits() is true for an empty string, so an empty code is left to IsValidFacilityCode();
    // the card number below is tested for empty explicitly.
    if (!AllDigits(code) || !IsValidFacilityCode(cardType, code.toStdU16String())) {
      fault.field = EntryFault::FacilityCode;
      fault.maximum = quarn::cardfields::FacilityCodeMax(cardType);
      return fault;
    }
  }
  const QString number = cardNumber.trimmed();
  if (number.isEmpty() || !AllDigits(number) || !IsValidCardNumber(cardType, number.toStdU16String())) {
    fault.field = EntryFault::CardNumber;
    fault.maximum = quarn::cardfields::CardNumberMax(cardType);
  }
  return fault;
}

CCardTypeBase::EntryFault CCardTypeBase::CheckEntry() const
{
  return CheckEntry(SelectedType(), m_facility->text(), m_cardNumber->text());
}

bool CCardTypeBase::Fits(int cardType, const QString& facility) const
{
  // The range alone is not enough: 0005 has the value 5 but needs four characters, too many for a
  // three-character field.
  return facility.size() <= quarn::cardfields::FacilityCodeWidth(cardType) &&
         IsValidFacilityCode(cardType, facility.toStdU16String());
}

void CCardTypeBase::OnCardTypeChanged()
{
  const int type = SelectedType();
  if (type < 0)
    return;
  const int previous = m_appliedType;
  m_appliedType = type;
  // Read before setMaxLength(), which cuts the text in the field when the new type's width is
  // smaller.
  const QString typed = m_facility->text().left(kMaxFacilityChars);
  m_facility->setMaxLength(std::max(1, quarn::cardfields::FacilityCodeWidth(type)));
  if (HasFacilityCode(type)) {
    m_facility->setEnabled(true);
    // A code typed for the previous type is remembered for that type; it stays in the field
    // (and becomes this type's too) only when it fits this type as well.
    if (!typed.isEmpty() && previous >= 0 && previous != type && HasFacilityCode(previous) && Fits(previous, typed)) {
      StoreLastFacility(previous, typed);
    }
    if (!typed.isEmpty() && Fits(type, typed)) {
      StoreLastFacility(type, typed);
    } else {
      // Reached for an empty field or a code that does not fit this type: the code last used with
      // this type takes its place, or nothing if none is stored.
      m_facility->setText(LastFacility(type));
    }
  } else {
    m_facility->setEnabled(false);
    m_facility->clear();
  }
  const int numberWidth = quarn::cardfields::CardNumberWidth(type);
  // A number too wide for the type becomes 0 as a whole. This has to precede setMaxLength(), which
  // would keep the leading digits and leave a different number: 12345 cut to three is 123.
  if (m_cardNumber->text().size() > numberWidth)
    m_cardNumber->setText(QStringLiteral("0"));
  m_cardNumber->setMaxLength(std::max(1, numberWidth));
  if (!m_cardNumber->hasFocus())
    m_cardNumber->setFocus();
}

bool CCardTypeBase::SaveLastFacility()
{
  const int type = SelectedType();
  if (HasFacilityCode(type))
    StoreLastFacility(type, m_facility->text());
  return true;
}
