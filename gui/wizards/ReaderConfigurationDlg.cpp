/*
 * Shows one reader's identity in bold, selectable labels under a layout shared with the other
 * reader operation dialogs. The constructor builds the empty form and hands the reading to a
 * background call. ReadFacts gathers plain values on the worker, and the function returned from
 * there passes them to Show, so the widgets are left alone by the worker. Until that result
 * arrives the close button is disabled and reject() does nothing. A reader whose configuration
 * cannot be read ends the dialog as rejected.
 */
#include "ReaderConfigurationDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kConfigurationIcon = 370;  // language module icon (one of the program's own ids)
constexpr UINT kConfigurationCaption = 0;
constexpr UINT kBootloaderLabel = 3138;
constexpr UINT kOSLabel = 3137;
constexpr UINT kApplicationLabel = 3136;
constexpr UINT kSerialLabel = 3139;
constexpr UINT kConfigurationLabel = 3140;
constexpr UINT kUsage = 2705;

// From this application version on the reader has no OS version of its own to show.
constexpr SHORT kLastVersionWithOS = 162;

// The reader packs a version into one number, major times 100 plus minor. The minor part is padded
// to two digits: 162 gives "1.62" and 205 gives "2.05", not "2.5".
QString VersionText(SHORT version)
{
  return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

// A version the reader refuses to give becomes 0, shown as "0.00"; it does not stop the other
// values from being read.
SHORT ReadVersion(IProximityReader* reader, EVersionType type)
{
  SHORT version = 0;
  return SUCCEEDED(reader->GetVersion(type, &version)) ? version : 0;
}

}  // namespace

CReaderConfigurationDlg::CReaderConfigurationDlg(quarn::shell::AppContext& context, IProximityReader* reader,
                                                 QWidget* parent)
  : QDialog(parent), m_reader(reader), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setObjectName(QStringLiteral("readerConfigurationDialog"));
  setWindowTitle(DialogText(kDialogId, kConfigurationCaption));
  if (!m_reader && context.currentReader)
    m_reader = context.currentReader->GetReader();

  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kConfigurationIcon,
                                                   QStyle::SP_MessageBoxInformation);
  // There is nothing to accept here, so the frame's Cancel button stays as the only one and serves
  // as the close button.
  frame.ok->hide();
  frame.cancel->setDefault(true);
  m_close = frame.cancel;
  QLabel* usage = AddReaderOpText(frame, this, "usageText", DialogText(kDialogId, kUsage));
  const QFont bold = SetBoldFont(usage);

  m_form = new QFormLayout;
  auto value = [&](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(bold);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  m_bootloader = value("bootloaderVersion");
  m_os = value("osVersion");
  m_application = value("applicationVersion");
  m_serial = value("serialNumber");
  m_configuration = value("softwareConfiguration");
  m_form->addRow(DialogText(kDialogId, kBootloaderLabel), m_bootloader);
  m_form->addRow(DialogText(kDialogId, kOSLabel), m_os);
  m_form->addRow(DialogText(kDialogId, kApplicationLabel), m_application);
  m_form->addRow(DialogText(kDialogId, kSerialLabel), m_serial);
  m_form->addRow(DialogText(kDialogId, kConfigurationLabel), m_configuration);
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addLayout(m_form);

  if (!m_reader) {
    // Without a reader the form is still filled, with zeros and the kDefault text.
    // configurationRead is passed as true, because false would make Show close the dialog.
    Show(Facts{0, 0, 0, 0, true, kDefault});
    return;
  }
  // The versions, the serial number and the configuration are reader commands: read on the
  // worker; the values stay blank until then.
  CComPtr<IProximityReader> read = m_reader;
  // The worker holds its own reference to the reader, so the object outlives the read whatever
  // happens to m_reader.
  const bool started = m_call->Start([this, read]() -> quarn::shell::CBackgroundCall::Done {
    const Facts facts = ReadFacts(read);
    return [this, facts] {
      // The busy state is ended before Show runs, because Show may close the dialog.
      m_close->setEnabled(true);
      unsetCursor();
      emit busyChanged(false);
      Show(facts);
    };
  });
  if (started) {
    m_close->setEnabled(false);
    setCursor(Qt::BusyCursor);
    emit busyChanged(true);
  } else {
    m_ready = false;
  }
}

CReaderConfigurationDlg::~CReaderConfigurationDlg()
{
  // A running worker ends first; its result is dropped.
  m_call.reset();
}

bool CReaderConfigurationDlg::IsBusy() const
{
  return m_call->IsRunning();
}

void CReaderConfigurationDlg::reject()
{
  // Esc and the window's close button arrive here too, so disabling the button alone would not
  // hold the dialog during the read.
  if (!IsBusy())
    QDialog::reject();
}

CReaderConfigurationDlg::Facts CReaderConfigurationDlg::ReadFacts(IProximityReader* reader)
{
  Facts facts;
  if (FAILED(reader->get_SerialNumber(&facts.serial)))
    facts.serial = 0;
  facts.bootloader = ReadVersion(reader, vtBootloader);
  facts.os = ReadVersion(reader, vtOS);
  facts.application = ReadVersion(reader, vtApplication);
  ESoftwareConfiguration configuration = scUnknown;
  // This is the one failure that counts against the whole read; a missing serial number or version
  // is replaced by 0 instead.
  if (FAILED(reader->get_SoftwareConfiguration(&configuration))) {
    facts.configurationRead = false;
    return facts;
  }
  // The value 3 is compared as an integer; anything outside the three tested values falls back to
  // the kDefault text.
  facts.configurationText = configuration == scBasic               ? kReaderModeBasic
                            : configuration == scAdvanced          ? kReaderModeAdvanced
                            : static_cast<int>(configuration) == 3 ? kReaderModeStandAlone
                                                                   : kDefault;
  return facts;
}

void CReaderConfigurationDlg::Show(const Facts& facts)
{
  // done() is called directly because it does not pass through the reject() override and its busy
  // check.
  if (!facts.configurationRead) {
    m_ready = false;
    done(QDialog::Rejected);
    return;
  }
  m_bootloader->setText(VersionText(facts.bootloader));
  m_os->setText(VersionText(facts.os));
  m_application->setText(VersionText(facts.application));
  // The serial number is shown as eight upper-case hex digits, so 0x1A2B reads "00001A2B". The
  // unsigned cast keeps a value with the top bit set as its plain bit pattern.
  m_serial->setText(QStringLiteral("%1").arg(static_cast<quint32>(facts.serial), 8, 16, QLatin1Char('0')).toUpper());
  m_configuration->setText(ResourceString(facts.configurationText));
  // The application version takes the OS version's place.
  m_form->setRowVisible(m_os, facts.application <= kLastVersionWithOS);
}
