#include "ReaderConfigurationDlg.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

using quarn::shell::ResourceString;

namespace {

constexpr UINT kIcon = 370;  // language module icon (one of the program's own ids)
constexpr UINT kCaption = 0;
constexpr UINT kBootloaderLabel = 3138;
constexpr UINT kOSLabel = 3137;
constexpr UINT kApplicationLabel = 3136;
constexpr UINT kSerialLabel = 3139;
constexpr UINT kConfigurationLabel = 3140;
constexpr UINT kUsage = 2705;

constexpr UINT kTextDefault = 7003;
constexpr UINT kTextAdvanced = 9400;
constexpr UINT kTextBasic = 9401;
constexpr UINT kTextStandAlone = 9402;

// From this application version on the reader has no OS version of its own to show.
constexpr SHORT kLastVersionWithOS = 162;

QString VersionText(SHORT version)
{
  return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

SHORT ReadVersion(IProximityReader* reader, EVersionType type)
{
  SHORT version = 0;
  return SUCCEEDED(reader->GetVersion(type, &version)) ? version : 0;
}

}  // namespace

CReaderConfigurationDlg::CReaderConfigurationDlg(quarn::shell::AppContext& context, IProximityReader* reader,
                                                 QWidget* parent)
  : QDialog(parent), m_reader(reader)
{
  setObjectName(QStringLiteral("readerConfigurationDialog"));
  setWindowTitle(DialogText(kDialogId, kCaption));
  if (!m_reader && context.currentReader)
    m_reader = context.currentReader->GetReader();

  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kIcon, QStyle::SP_MessageBoxInformation);
  frame.ok->hide();
  frame.cancel->setDefault(true);
  QLabel* usage = AddReaderOpText(frame, this, "usageText", DialogText(kDialogId, kUsage));
  const QFont bold = SetBoldFont(usage);

  LONG serial = 0;
  SHORT bootloader = 0, os = 0, application = 0;
  UINT configurationText = kTextDefault;
  if (m_reader) {
    if (FAILED(m_reader->get_SerialNumber(&serial)))
      serial = 0;
    bootloader = ReadVersion(m_reader, vtBootloader);
    os = ReadVersion(m_reader, vtOS);
    application = ReadVersion(m_reader, vtApplication);
    ESoftwareConfiguration configuration = scUnknown;
    if (FAILED(m_reader->get_SoftwareConfiguration(&configuration))) {
      m_ready = false;
      return;
    }
    configurationText = configuration == scBasic      ? kTextBasic
                        : configuration == scAdvanced ? kTextAdvanced
                        : static_cast<int>(configuration) == 3 ? kTextStandAlone
                                                               : kTextDefault;
  }

  auto* form = new QFormLayout;
  auto value = [&](const char* name, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(bold);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  form->addRow(DialogText(kDialogId, kBootloaderLabel), value("bootloaderVersion", VersionText(bootloader)));
  QLabel* osValue = value("osVersion", VersionText(os));
  form->addRow(DialogText(kDialogId, kOSLabel), osValue);
  form->addRow(DialogText(kDialogId, kApplicationLabel), value("applicationVersion", VersionText(application)));
  form->addRow(DialogText(kDialogId, kSerialLabel),
               value("serialNumber", QStringLiteral("%1").arg(static_cast<quint32>(serial), 8, 16, QLatin1Char('0')).toUpper()));
  form->addRow(DialogText(kDialogId, kConfigurationLabel), value("softwareConfiguration", ResourceString(configurationText)));
  // The application version takes the OS version's place.
  if (application > kLastVersionWithOS)
    form->setRowVisible(osValue, false);
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addLayout(form);
}
