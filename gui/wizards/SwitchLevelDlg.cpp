#include "SwitchLevelDlg.h"

#include "DialogText.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

using quarn::shell::ResourceString;

namespace {

constexpr UINT kIcon = 260;  // language module icon, shared with the reset dialog
constexpr UINT kCaption = 0;
constexpr UINT kAllReaders = 2500;
constexpr UINT kToInstaller = 2502;
constexpr UINT kToUser = 2503;
constexpr UINT kPrompt = 2504;
constexpr UINT kSwitchButton = 1;
constexpr UINT kTextInstallerLevel = 7006;
constexpr UINT kTextUserLevel = 7014;
constexpr UINT kTextAllReaders = 8103;
constexpr UINT kTextAllSwitched = 9300;
constexpr UINT kTextOneSwitched = 9301;
constexpr UINT kTextNotAllSwitched = 9302;
constexpr int kMaxLevelNameChars = 25;

}  // namespace

CSwitchLevelDlg::CSwitchLevelDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent),
    CResetReader(context),
    m_context(context),
    m_logonCall(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setWindowTitle(DialogText(kDialogId, kCaption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kIcon, QStyle::SP_DialogApplyButton);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  const QString switchText = DialogText(kDialogId, kSwitchButton);
  if (!switchText.isEmpty())
    m_ok->setText(switchText);
  connect(m_ok, &QPushButton::clicked, this, &CSwitchLevelDlg::OnOk);

  m_prompt = AddReaderOpText(frame, this, "promptText", DialogText(kDialogId, kPrompt));
  m_reader = AddReaderNameLabel(frame, this);
  m_toUser = new QRadioButton(DialogText(kDialogId, kToUser), this);
  m_toUser->setObjectName(QStringLiteral("toUser"));
  m_toInstaller = new QRadioButton(DialogText(kDialogId, kToInstaller), this);
  m_toInstaller->setObjectName(QStringLiteral("toInstaller"));
  m_toUser->setChecked(true);
  m_all = new QCheckBox(DialogText(kDialogId, kAllReaders), this);
  m_all->setObjectName(QStringLiteral("allReaders"));
  connect(m_all, &QCheckBox::toggled, this, &CSwitchLevelDlg::ShowLevel);
  m_bar = NewReaderOpBusyBar(this);

  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_toUser);
  frame.content->addWidget(m_toInstaller);
  frame.content->addWidget(m_all);
  frame.content->addWidget(m_bar);
  ShowLevel();
}

void CSwitchLevelDlg::ShowLevel()
{
  if (m_all->isChecked()) {
    m_reader->setText(ResourceString(kTextAllReaders));
    m_toUser->setEnabled(true);
    m_toInstaller->setEnabled(true);
    return;
  }
  CReaderInfo* record = m_context.currentReader;
  m_reader->setText(ReaderNameOf(record));
  IProximityReader* reader = record ? record->GetReader() : nullptr;
  CComVariant level;
  if (!reader || FAILED(reader->GetProperty(CComBSTR(u"ReaderLevel"), &level)) ||
      FAILED(level.ChangeType(VT_I4)))
    return;
  // Only the switch to the other level is offered.
  const bool installer = level.lVal != 0;
  m_toUser->setEnabled(installer);
  m_toInstaller->setEnabled(!installer);
  (installer ? m_toUser : m_toInstaller)->setChecked(true);
}

CSwitchLevelDlg::~CSwitchLevelDlg() = default;

bool CSwitchLevelDlg::WriteLevel(IProximityReader* reader, CReaderInfo* record, LONG level)
{
  const ReaderLogonContext logon = ReaderLogonFor(m_context, this);
  const bool loggedOn =
      record ? EnsureReaderLoggedOn(record, true, logon) : EnsureProximityReaderLoggedOn(reader, true, logon);
  if (!loggedOn) {
    ++m_skipped;
    return false;
  }
  CComPtr<IParameterDatabase> database;
  CComPtr<IParameter> parameter;
  VARIANT_BOOL saved = VARIANT_FALSE;
  CComVariant value(static_cast<int>(level), VT_I4);
  const bool written = reader->get_ParameterDatabase(&database) == S_OK && database &&
                       database->FindParameter(kLevelParameter, &parameter) == S_OK && parameter &&
                       SUCCEEDED(parameter->put_Value(value)) &&
                       SUCCEEDED(parameter->Save(VARIANT_FALSE, &saved)) && saved == VARIANT_TRUE;
  if (!written)
    ++m_failedWrites;
  return written;
}

void CSwitchLevelDlg::OnOk()
{
  ClearResetTable();
  m_skipped = 0;
  m_failedWrites = 0;
  m_all->setEnabled(false);
  m_ok->setEnabled(false);
  m_cancel->setEnabled(false);
  const LONG level = m_toUser->isChecked() ? 0 : 1;
  std::vector<CComPtr<IProximityReader>> switched;
  if (m_all->isChecked()) {
    ForEachApiReader(m_context.api, [&](IProximityReader* reader) {
      if (WriteLevel(reader, nullptr, level))
        switched.emplace_back(reader);
    });
  } else if (m_context.currentReader && m_context.currentReader->GetReader()) {
    IProximityReader* reader = m_context.currentReader->GetReader();
    if (WriteLevel(reader, m_context.currentReader, level))
      switched.emplace_back(reader);
  }
  ResetReaders(m_bar, switched, false);
}

void CSwitchLevelDlg::OnResetsFinished(int failed, int readers)
{
  const int run = readers + m_skipped + m_failedWrites;
  QString level = ResourceString(m_toUser->isChecked() ? kTextUserLevel : kTextInstallerLevel).left(kMaxLevelNameChars);
  const std::u16string name = level.toStdU16String();
  UINT text = run > 1 ? kTextAllSwitched : kTextOneSwitched;
  if (failed > 0 || m_skipped > 0 || m_failedWrites > 0 || run == 0)
    text = kTextNotAllSwitched;
  m_prompt->setText(ResourceString(text, name));
  ShowCloseButton(m_cancel);
  HideAll({m_ok, m_all, m_reader,
                     m_toUser, m_toInstaller});
  LogOnAgainAfterRun(*m_logonCall, m_context, this, m_cancel, [this] {
    if (m_context.frame)
      m_context.frame->RefreshActivePane();
  });
}

void CSwitchLevelDlg::reject()
{
  if (m_cancel->isEnabled())
    QDialog::reject();
}
