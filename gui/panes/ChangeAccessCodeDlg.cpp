/*
 * Checks a typed code change and holds the accepted code for the caller; nothing is sent to a
 * reader from here. The constructor builds the masked fields with OK disabled, showEvent settles
 * whether the old code takes part, and accept closes the dialog only when its checks pass. A
 * failed check goes through Warn, which leaves the dialog open at the field to correct.
 */
#include "ChangeAccessCodeDlg.h"

#include "PaneTextIds.h"

#include "gui/shell/base/DialogText.h"

#include "gui/shell/accounts/AccountDialogLayout.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <optional>

using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;

using namespace quarn::panes::text;

namespace {

constexpr UINT kOldCodeField = 3071;
constexpr UINT kNewCodeField = 3072;
constexpr UINT kRepeatField = 3073;
// Nine digits reach at most 999999999, which fits a signed 32-bit number, so the cast in CodeOf
// cannot turn a typed code negative.
constexpr int kMaxCodeDigits = 9;
constexpr UINT kAccessCodeIcon = 250;

QLineEdit* CodeEdit(QWidget* parent, const char* name)
{
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(kMaxCodeDigits);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 20);
  return edit;
}

// The field's unsigned decimal number; nullopt for an empty field or other text.
std::optional<LONG> CodeOf(const QLineEdit* field)
{
  bool ok = false;
  const uint value = field->text().toUInt(&ok, 10);
  // toUInt alone would accept a sign or blanks before the digits, hence the test of the first
  // character. Leading zeros do not count: "0012" and "12" are the same code.
  if (!ok || field->text().isEmpty() || !field->text().front().isDigit())
    return std::nullopt;
  return static_cast<LONG>(value);
}

}  // namespace

CChangeAccessCodeDlg::CChangeAccessCodeDlg(quarn::shell::AppContext& context, LONG currentCode, bool skipOldCode,
                                           QWidget* parent)
  : QDialog(parent), m_context(context), m_currentCode(currentCode), m_skipOldCode(skipOldCode)
{
  setObjectName(QStringLiteral("changeAccessCodeDlg"));
  setWindowTitle(quarn::shell::ResourceString(kChangeAccessCode));
  m_old = CodeEdit(this, "oldCode");
  m_new = CodeEdit(this, "newCode");
  m_repeat = CodeEdit(this, "repeatCode");

  auto* form = new QFormLayout;
  form->addRow(DialogText(kDialogId, kOldCodeField), m_old);
  form->addRow(DialogText(kDialogId, kNewCodeField), m_new);
  form->addRow(DialogText(kDialogId, kRepeatField), m_repeat);
  QDialogButtonBox* buttons = quarn::shell::LayOutAccountDialog(this, kDialogId, form, kAccessCodeIcon);
  m_ok = buttons->findChild<QPushButton*>(QStringLiteral("ok"));
  if (m_ok)
    m_ok->setEnabled(false);
  for (QLineEdit* field : {m_old, m_new, m_repeat})
    connect(field, &QLineEdit::textChanged, this, [this] {
      // The first edit in whichever field enables OK for good, even if the field is emptied again;
      // accept does the real checking.
      if (m_ok)
        m_ok->setEnabled(true);
    });
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CChangeAccessCodeDlg::~CChangeAccessCodeDlg()
{
  // The typed codes leave with the dialog.
  for (QLineEdit* field : {m_old, m_new, m_repeat})
    field->clear();
  m_currentCode = 0;
}

void CChangeAccessCodeDlg::SetSkipOldCode(bool skip)
{
  // Once the dialog is visible, showEvent has set up the fields, and a late change would leave
  // accept at odds with the old field's enabled state.
  if (!isVisible())
    m_skipOldCode = skip;
}

void CChangeAccessCodeDlg::showEvent(QShowEvent* event)
{
  m_old->setEnabled(!m_skipOldCode);
  (m_skipOldCode ? m_new : m_old)->setFocus();
  QDialog::showEvent(event);
}

void CChangeAccessCodeDlg::Warn(UINT textId, QLineEdit* field, bool selectAll)
{
  if (m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, this, textId, MessageIcon::Warning, MessageButtons::Ok);
  field->setFocus();
  if (selectAll)
    field->selectAll();
}

void CChangeAccessCodeDlg::accept()
{
  // The 0 only fills the optional so that the empty test passes; it is not compared with
  // m_currentCode in this mode.
  const std::optional<LONG> oldCode = m_skipOldCode ? std::optional<LONG>(0) : CodeOf(m_old);
  if (!oldCode)
    return Warn(kEmptyCode, m_old, false);
  const std::optional<LONG> newCode = CodeOf(m_new);
  if (!newCode)
    return Warn(kEmptyCode, m_new, false);
  const std::optional<LONG> repeated = CodeOf(m_repeat);
  if (!repeated)
    return Warn(kEmptyCode, m_repeat, false);
  if (*newCode == 0)
    return Warn(kEmptyCode, m_new, false);
  if (!m_skipOldCode && *oldCode != m_currentCode)
    return Warn(kWrongCode, m_old, true);
  if (*newCode != *repeated)
    return Warn(kCodeNotSame, m_repeat, true);
  // Set only after the last check, so a cancelled dialog still answers -1.
  m_newCode = *newCode;
  QDialog::accept();
}
