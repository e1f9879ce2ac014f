/*
 * Keeps a text and, for numeric items, the number parsed from it; the type given to SetValue picks
 * the mode, a string for text and anything else for a number. Typing and the spin buttons both end
 * in the line edit's textChanged, which stores the text and tells the owner. Typed numbers may lie
 * outside the range until Validate clamps them, from GetValue or EndEdit.
 */
#include "gui/controls/PropertyEdit.h"

#include "gui/controls/PropertyListCtrl.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

CPropertyEdit::CPropertyEdit(CPropertyListCtrl* owner, int category, const QString& name)
  : CProperty(owner, category, name, KindEdit)
{
}

// Stops at the first character that does not fit: "  -12ab" gives -12 and "ab" gives 0.
int CPropertyEdit::ParseNumber(const QString& text)
{
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace())
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
    negative = text[i++] == QLatin1Char('-');
  long long value = 0;
  for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
    // Capping at 2^32 after each digit keeps a long run of digits from overflowing, and the final
    // clamp brings the result into int: 99999999999 becomes 2147483647.
    value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 32);
  }
  if (negative)
    value = -value;
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool CPropertyEdit::SetValue(const QVariant& value)
{
  if (value.typeId() == QMetaType::QString) {
    m_text = value.toString().left(kMaxText);
    m_numeric = false;
  } else {
    m_number = value.toInt();
    m_text = QString::number(m_number);
    m_numeric = true;
  }
  // An open editor follows the new value, with m_creating raised so that its textChanged handler
  // does not report it.
  if (m_edit) {
    m_creating = true;
    m_edit->setText(m_text);
    m_creating = false;
  }
  return true;
}

void CPropertyEdit::Validate()
{
  if (!m_numeric)
    return;
  const int parsed = ParseNumber(m_text);
  m_number = parsed;
  // A missing range, or one whose minimum exceeds its maximum, leaves the number unclamped;
  // std::clamp needs ordered bounds.
  if (!HasRange() || Minimum() > Maximum())
    return;
  const int clamped = std::clamp(parsed, Minimum(), Maximum());
  if (clamped == parsed)
    return;
  // Saved before m_text is overwritten, since the owner is told what was typed.
  const QString typed = m_text.trimmed();
  m_number = clamped;
  m_text = QString::number(clamped);
  if (m_edit) {
    m_creating = true;
    m_edit->setText(m_text);
    m_creating = false;
  }
  // The notices go out once number, text and editor agree. With the range 1 to 10, a typed 25
  // becomes 10, then the owner hears of the change and of the "25".
  NotifyChanged();
  if (Owner())
    Owner()->NotifyClamped(this, typed);
}

QVariant CPropertyEdit::GetValue()
{
  if (!m_numeric)
    return m_text;
  // Reading can thus clamp the value and notify the owner within this call; a handler that reads
  // again finds it in range already.
  Validate();
  return m_number;
}

QString CPropertyEdit::DisplayText() const
{
  return m_password.isNull() ? m_text : QString(m_text.size(), m_password);
}

int CPropertyEdit::EffectiveLimit() const
{
  if (m_numeric) {
    // A number without a positive maximum has no length limit, even if SetTextLimit gave one.
    if (Maximum() <= 0)
      return 0;
    // Without a limit of its own, a number may be as long as its maximum: 250 allows 3 characters.
    return m_limit > 0 ? m_limit : static_cast<int>(QString::number(Maximum()).size());
  }
  if (m_limit > 0)
    return m_limit;
  return Maximum() > 0 ? Maximum() : 0;
}

void CPropertyEdit::SetPasswordChar(QChar character)
{
  m_password = character;
  if (m_edit)
    m_edit->setEchoMode(character.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

void CPropertyEdit::SetTextLimit(int count)
{
  m_limit = std::max(0, count);
  if (m_edit)
    m_edit->setMaxLength(EffectiveLimit() > 0 ? EffectiveLimit() : 32767);
}

QWidget* CPropertyEdit::CreateEditor(QWidget* parent)
{
  m_creating = true;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("propertyEditor"));
  box->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(3, 0, 0, 0);
  row->setSpacing(3);
  m_edit = new QLineEdit(box);
  m_edit->setObjectName(QStringLiteral("propertyEdit"));
  m_edit->setFrame(false);
  // A validator filters typing but not setText, so negative numbers set from code or by the
  // buttons still appear.
  if (m_numeric)
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), m_edit));
  m_edit->setMaxLength(EffectiveLimit() > 0 ? EffectiveLimit() : 32767);
  if (!m_password.isNull())
    m_edit->setEchoMode(QLineEdit::Password);
  m_edit->setText(m_text);
  row->addWidget(m_edit, 1);
  if (m_numeric && m_password.isNull()) {
    auto* spin = new QWidget(box);
    spin->setObjectName(QStringLiteral("propertySpin"));
    auto* arrows = new QVBoxLayout(spin);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (const auto& [arrow, delta] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
      auto* button = new QToolButton(spin);
      button->setObjectName(delta > 0 ? QStringLiteral("propertySpinUp") : QStringLiteral("propertySpinDown"));
      button->setArrowType(arrow);
      button->setAutoRepeat(true);
      // Clicking a button leaves the keyboard focus in the edit.
      button->setFocusPolicy(Qt::NoFocus);
      button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
      button->setFixedWidth(16);
      QObject::connect(button, &QToolButton::clicked, Context(), [this, delta] { Step(delta); });
      arrows->addWidget(button);
    }
    row->addWidget(spin);
  }
  QObject::connect(m_edit, &QLineEdit::textChanged, Context(), [this](const QString& text) {
    if (m_creating)
      return;
    m_text = text;
    if (m_numeric)
      m_number = ParseNumber(text);
    NotifyChanged();
  });
  m_editor = box;
  m_creating = false;
  return box;
}

void CPropertyEdit::Step(int delta)
{
  if (!m_edit)
    return;
  int value = ParseNumber(m_edit->text()) + delta;
  if (HasRange() && Minimum() <= Maximum())
    value = std::clamp(value, Minimum(), Maximum());
  // Storing and notifying happen in the textChanged handler; at the end of the range the text
  // stays the same, so no notice goes out.
  m_edit->setText(QString::number(value));
}

void CPropertyEdit::EndEdit()
{
  if (m_edit) {
    m_text = m_edit->text();
    if (m_numeric)
      m_number = ParseNumber(m_text);
  }
  // Runs while m_edit is still set, so a clamped number also reaches the edit.
  Validate();
  m_edit = nullptr;
  CProperty::EndEdit();
}

void CPropertyEdit::FocusEditor()
{
  // The focus goes to the line edit, because m_editor is the box around it and would not take the
  // typing.
  if (m_edit)
    m_edit->setFocus();
}
