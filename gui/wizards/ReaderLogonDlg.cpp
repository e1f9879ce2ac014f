#include "ReaderLogonDlg.h"

#include "DialogText.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <memory>

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;

namespace {

constexpr UINT kTextInstallerCode = 8900;
constexpr UINT kTextUsage = 8901;
constexpr UINT kTextUserCode = 8902;
constexpr UINT kTextIncorrect = 8903;
constexpr UINT kTextIncorrectLastTry = 8904;
constexpr UINT kTextIncorrectStop = 8905;
constexpr UINT kTextNotAllLoggedOn = 8906;
constexpr int kMaxCodeDigits = 9;

// Control ids of the dialog (their texts come from its dialog resource).
constexpr UINT kCaption = 0;
constexpr UINT kSameCodeForAll = 1903;
constexpr UINT kSaveCode = 1904;

bool ReaderLoggedOn(IProximityReader* reader)
{
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  return reader && SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
}

}  // namespace

CReaderLogonDlg::CReaderLogonDlg(quarn::shell::AppContext& context, CReaderInfo& reader, QWidget* parent)
  : QDialog(parent),
    m_context(context),
    m_reader(reader),
    m_level(context.AccountLevel() == llInstaller ? llInstaller : llUser)
{
  setWindowTitle(DialogText(kDialogId, kCaption));
  const std::u16string& name = m_reader.GetName();

  m_usage = new QLabel(quarn::shell::ResourceString(kTextUsage, name), this);
  m_usage->setObjectName(QStringLiteral("usageText"));
  m_usage->setWordWrap(true);
  m_usage->setMinimumWidth(fontMetrics().averageCharWidth() * 64);
  m_codeLabel = new QLabel(quarn::shell::ResourceString(m_level == llInstaller ? kTextInstallerCode : kTextUserCode), this);
  m_codeLabel->setObjectName(QStringLiteral("codeLabel"));
  m_code = new QLineEdit(this);
  m_code->setObjectName(QStringLiteral("codeEdit"));
  m_code->setEchoMode(QLineEdit::Password);
  m_code->setMaxLength(kMaxCodeDigits);
  m_code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_code));
  m_codeLabel->setBuddy(m_code);
  m_sameForAll = new QCheckBox(DialogText(kDialogId, kSameCodeForAll), this);
  m_sameForAll->setObjectName(QStringLiteral("sameCodeForAll"));
  m_saveCode = new QCheckBox(DialogText(kDialogId, kSaveCode), this);
  m_saveCode->setObjectName(QStringLiteral("saveCode"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_ok->setObjectName(QStringLiteral("okButton"));
  m_ok->setText(DialogText(kDialogId, IDOK));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
  buttons->button(QDialogButtonBox::Cancel)->setText(DialogText(kDialogId, IDCANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CReaderLogonDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_usage, 0, 0, 1, 2);
  layout->addWidget(m_codeLabel, 1, 0);
  layout->addWidget(m_code, 1, 1);
  layout->addWidget(m_sameForAll, 2, 0, 1, 2);
  layout->addWidget(m_saveCode, 3, 0, 1, 2);
  layout->setRowMinimumHeight(4, fontMetrics().height() / 2);
  layout->addWidget(buttons, 5, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_code->setMinimumWidth(fontMetrics().averageCharWidth() * 20);
  m_code->setFocus();
}

CReaderLogonDlg::~CReaderLogonDlg() = default;

bool CReaderLogonDlg::IsLoggedOn() const
{
  return ReaderLoggedOn(m_reader.GetReader());
}

bool CReaderLogonDlg::LogOn(IProximityReader* reader, CReaderInfo* record, LONG code)
{
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  if (!reader || FAILED(reader->Logon(static_cast<ELogonLevel>(m_level), code, VARIANT_TRUE, &succeeded)) ||
      succeeded != VARIANT_TRUE)
    return false;
  if (m_saveCode->isChecked()) {
    // A record around the reader when the caller has none; a failure to store is not reported.
    std::unique_ptr<CReaderInfo> own;
    if (!record) {
      own = std::make_unique<CReaderInfo>(reader, 0);
      record = own.get();
    }
    record->SetPassword(m_level, code);
    record->Save();
  }
  if (m_context.options && m_context.options->SynchronizeClock)
    SynchronizeReaderClock(reader);
  return true;
}

void CReaderLogonDlg::OnOk()
{
  // The field takes digits only; an empty field is the code 0.
  const LONG code = static_cast<LONG>(m_code->text().toUInt());

  if (!m_sameForAll->isChecked()) {
    if (LogOn(m_reader.GetReader(), &m_reader, code))
      accept();
    else
      WrongCode();
    return;
  }

  bool allLoggedOn = true;
  CComPtr<ICollection> readers;
  if (m_context.api && m_context.api->get_Readers(&readers) == S_OK && readers) {
    CComVariant item;
    for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
      CComQIPtr<IProximityReader> reader(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
      bool own = reader && reader.IsEqualObject(m_reader.GetReader());
      if (!LogOn(reader, own ? &m_reader : nullptr, code))
        allLoggedOn = false;
      item.Clear();
    }
  }
  if (allLoggedOn) {
    accept();
  } else if (IsLoggedOn()) {
    ShowResourceMessage(*m_context.messageBox, this, kTextNotAllLoggedOn, MessageIcon::Warning, MessageButtons::Ok);
    accept();
  } else {
    WrongCode();
  }
}

void CReaderLogonDlg::WrongCode()
{
  ++m_failures;
  const std::u16string& name = m_reader.GetName();
  if (m_failures >= 3) {
    ShowResourceMessage(*m_context.messageBox, this, kTextIncorrectStop, MessageIcon::Warning, MessageButtons::Ok, name);
    reject();
    return;
  }
  const UINT question = m_failures == 1 ? kTextIncorrect : kTextIncorrectLastTry;
  if (ShowResourceMessage(*m_context.messageBox, this, question, MessageIcon::Warning, MessageButtons::YesNo, name) !=
      MessageAnswer::Yes) {
    reject();
    return;
  }
  m_code->setFocus();
  m_code->selectAll();
}
