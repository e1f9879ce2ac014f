#include "ChangeReaderNameDlg.h"

#include "DialogText.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr UINT kTextUsage = 9206;
constexpr UINT kCaption = 0;
constexpr UINT kNewNameLabel = 3053;

}  // namespace

CChangeReaderNameDlg::CChangeReaderNameDlg(quarn::shell::AppContext& context, CReaderInfo* reader, QWidget* parent)
  : QDialog(parent), m_context(context), m_reader(reader ? reader : context.currentReader)
{
  setWindowTitle(DialogText(kDialogId, kCaption));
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
  if (m_reader) {
    const std::u16string& name = m_reader->GetName();
    usage->setText(quarn::shell::ResourceString(kTextUsage, name));
    m_name->setMaxLength(kMaxNameChars);
    m_name->setText(QString::fromStdU16String(name));
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
  buttons->button(QDialogButtonBox::Ok)->setText(DialogText(kDialogId, IDOK));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
  buttons->button(QDialogButtonBox::Cancel)->setText(DialogText(kDialogId, IDCANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &CChangeReaderNameDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(usage);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(label);
  layout->addWidget(m_name);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CChangeReaderNameDlg::OnOk()
{
  if (!m_reader)
    return;
  IProximityReader* reader = m_reader->GetReader();
  if (reader) {
    // The result is not used: the refreshed record shows the name the reader reports.
    const QString text = m_name->text();
    CComBSTR name(text.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(text.utf16()));
    reader->put_Name(name);
    m_reader->SetReader(reader);
    // The location list, the caption and the pane shown take the new name.
    if (m_context.frame)
      m_context.frame->RefreshAll();
  }
  accept();
}
