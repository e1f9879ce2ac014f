/*
 * Puts a new name into one reader and shows it in the rest of the program. The constructor fills
 * the edit from the reader's record, and OnOk splits the work into two closures: one holds only
 * reader commands and can run on a worker, the other updates the widgets and the record. If no
 * worker starts, both run in place, one after the other. While a rename runs, OnOk and reject do
 * nothing, so the dialog stays until the record is refreshed.
 */
#include "ChangeReaderNameDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace quarn::wizards::text;

namespace {

constexpr UINT kNameCaption = 0;
constexpr UINT kNewNameLabel = 3053;

}  // namespace

CChangeReaderNameDlg::CChangeReaderNameDlg(quarn::shell::AppContext& context, CReaderInfo* reader, QWidget* parent)
  : QDialog(parent), m_context(context), m_reader(reader ? reader : context.currentReader),
    m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setWindowTitle(DialogText(kDialogId, kNameCaption));
  auto* usage = new QLabel(this);
  usage->setObjectName(QStringLiteral("usageText"));
  usage->setWordWrap(true);
  usage->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
  auto* label = new QLabel(DialogText(kDialogId, kNewNameLabel), this);
  label->setObjectName(QStringLiteral("nameLabel"));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("nameEdit"));
  m_name->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
  label->setBuddy(m_name);
  // With neither a given nor a current reader the usage text stays empty, and OnOk returns without
  // doing anything.
  if (m_reader) {
    const std::u16string& name = m_reader->GetName();
    usage->setText(quarn::shell::ResourceString(kReaderNameUsage, name));
    // QLineEdit cuts what exceeds the limit: a stored name of 30 characters appears as its first
    // 25, and OK sends those.
    m_name->setMaxLength(kMaxNameChars);
    m_name->setText(QString::fromStdU16String(name));
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_buttons = buttons;
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
  buttons->button(QDialogButtonBox::Ok)->setText(DialogText(kDialogId, IDOK));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
  buttons->button(QDialogButtonBox::Cancel)->setText(DialogText(kDialogId, IDCANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CChangeReaderNameDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &CChangeReaderNameDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(usage);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(label);
  layout->addWidget(m_name);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

CChangeReaderNameDlg::~CChangeReaderNameDlg()
{
  m_call.reset();  // a running rename ends first; its result is dropped
}

bool CChangeReaderNameDlg::IsRenaming() const
{
  // The destructor resets m_call, so the pointer is tested before it is asked.
  return m_call && m_call->IsRunning();
}

void CChangeReaderNameDlg::reject()
{
  if (!IsRenaming())
    QDialog::reject();
}

void CChangeReaderNameDlg::OnOk()
{
  if (!m_reader || IsRenaming())
    return;
  CComPtr<IProximityReader> reader = m_reader->GetReader();
  if (!reader) {
    accept();
    return;
  }
  // The name goes to the reader, and the record is read again, on a worker (both are reader
  // commands); the dialog waits with its controls disabled.
  const QString text = m_name->text();
  CReaderInfo* record = m_reader;
  const auto done = [this, record, reader](const CReaderInfo::Identity& identity) {
    unsetCursor();
    m_name->setEnabled(true);
    m_buttons->setEnabled(true);
    // The record takes the new identity before the frame refreshes, or the views would be redrawn
    // with the old name.
    record->SetReader(reader, identity);
    // The location list, the caption and the pane shown take the new name.
    if (m_context.frame)
      m_context.frame->RefreshAll();
    accept();
  };
  // Runs on the worker, so it captures copies of the reader pointer and the text and touches no
  // widget. An empty edit passes a null pointer as the name.
  const auto rename = [reader, text] {
    // The result is not used: the refreshed record shows the name the reader reports.
    CComBSTR name(text.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(text.utf16()));
    reader->put_Name(name);
    return CReaderInfo::ReadIdentity(reader);
  };
  const bool started = m_call->Start([rename, done]() -> quarn::shell::CBackgroundCall::Done {
    const CReaderInfo::Identity identity = rename();
    return [done, identity] { done(identity); };
  });
  if (started) {
    m_name->setEnabled(false);
    m_buttons->setEnabled(false);
    setCursor(Qt::BusyCursor);
  } else {
    // Without a worker the commands run here and hold up the dialog; its controls were not
    // disabled, so enabling them in done changes nothing.
    done(rename());
  }
}
