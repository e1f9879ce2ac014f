// Grabs sample windows of the wizard layer to PNG files for a person to look at (not a test):
//   xvfb-run -a -s "-screen 0 1280x900x24" gui_wizards_shots <folder>
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/wizards/ChangeReaderNameDlg.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "gui/wizards/WizPageBase.h"
#include "platform/resources/ResourceModule.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

namespace {

// Page that passes a fixed button set to PostWizardButtons whenever it is activated, so moving to
// another page changes the buttons with it.
class SamplePage : public CWizPageBase {
public:
  SamplePage(int id, int buttons) : CWizPageBase(id), m_buttons(buttons) {}
  int OnSetActive() override
  {
    PostWizardButtons(m_buttons);
    return 0;
  }

private:
  // PSWIZB_ flags joined with bitwise or. The tabbed pages below use 0, which posts no flag.
  int m_buttons;
};

// The gradient runs from (0, 0) to (0, 314), so the colour changes only down the image, from dark
// blue to light blue. main uses this picture only when the bitmap resource loads as null.
QPixmap SampleWatermark()
{
  QPixmap image(164, 314);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, image.height());
  gradient.setColorAt(0, QColor(30, 70, 140));
  gradient.setColorAt(1, QColor(120, 170, 230));
  painter.fillRect(image.rect(), gradient);
  return image;
}

QPixmap SampleHeaderImage()
{
  QPixmap image(49, 49);
  image.fill(QColor(30, 70, 140));
  return image;
}

// Renders the window into a pixmap and writes it. QPixmap::save picks the format from the file
// suffix, so the path must end in .png, and it does not create folders, so the target folder must
// exist. A failure is printed and returned; the caller counts it and goes on with the next
// picture.
bool Save(QWidget* window, const QString& path)
{
  bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const std::string language = QUARN_LANG_0409_DIR;
  // Each byte of the path is widened to one UTF-16 unit, so the path must be plain ASCII.
  SetResourceInstance(LoadResourceModuleW(std::u16string(language.begin(), language.end()).c_str()));

  // The reader dialogs over a record without a reader (its name is the default one).
  quarn::shell::AppContext context;
  auto account = std::make_shared<CLogonAccount>();
  account->SetLevel(LOGON_LEVEL_INSTALLER);
  context.currentAccount = account;
  CReaderInfo reader;
  // Both dialogs are given the same record, one by reference and one by pointer. The context and
  // the record are declared first, so they are destroyed after the dialogs.
  CReaderLogonDlg logon(context, reader);
  CChangeReaderNameDlg rename(context, &reader);

  CPropertySheetEx sheet;
  sheet.setWindowTitle(QStringLiteral("Sample wizard"));
  // The English module's user-wizard watermark on a page taller than it: the art's background
  // goes on to the bottom.
  const QPixmap watermark = LoadBitmapResource(229);
  sheet.SetWatermark(watermark.isNull() ? SampleWatermark() : watermark);
  sheet.SetHeaderBitmap(SampleHeaderImage());

  auto* start = new SamplePage(1, CPropertySheetEx::PSWIZB_NEXT);
  start->SetExterior(true);
  auto* startLayout = new QVBoxLayout(start);
  auto* welcome = new QLabel(QStringLiteral("Welcome to the sample wizard"), start);
  QFont big = welcome->font();
  // Scales the label's own font, so its family stays: 10 points become 15.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  welcome->setFont(big);
  welcome->setWordWrap(true);
  startLayout->addWidget(welcome);
  auto* intro = new QLabel(QStringLiteral("This wizard shows an exterior page with the watermark and an interior page "
                                          "with the header. Click Next to continue."),
                           start);
  intro->setWordWrap(true);
  startLayout->addWidget(intro);
  startLayout->addStretch();

  // The last page offers Back and Finish in place of Next.
  auto* inner = new SamplePage(2, CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_FINISH);
  inner->SetHeaderTitle(QStringLiteral("Network settings"));
  inner->SetHeaderSubTitle(QStringLiteral("Choose the baud rate and the range of addresses to scan."));
  auto* form = new QFormLayout(inner);
  auto* rate = new QComboBox(inner);
  rate->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400")});
  form->addRow(QStringLiteral("Baud rate:"), rate);
  form->addRow(QStringLiteral("First address:"), new QLineEdit(QStringLiteral("0"), inner));
  form->addRow(QStringLiteral("Last address:"), new QLineEdit(QStringLiteral("32"), inner));
  form->addRow(QString(), new QCheckBox(QStringLiteral("Scan this network"), inner));

  sheet.AddPage(start);
  sheet.AddPage(inner);
  // 520 is well above the 314 rows of the drawn watermark, which leaves room to see what is
  // painted below the art.
  sheet.resize(600, 520);
  sheet.show();

  CPropertySheetEx tabbed(nullptr, CPropertySheetEx::Style::Tabbed);
  tabbed.setWindowTitle(QStringLiteral("Sample options"));
  for (const char* title : {"General", "Reader", "Communications"}) {
    auto* page = new SamplePage(10, 0);
    page->setWindowTitle(QString::fromLatin1(title));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QCheckBox(QStringLiteral("Start maximised"), page));
    layout->addWidget(new QCheckBox(QStringLiteral("Show warnings"), page));
    layout->addStretch();
    tabbed.AddPage(page);
  }
  tabbed.resize(420, 300);

  // Pictures that could not be written. It is also the exit code: 0 when all five were saved, 5
  // when none was.
  int failures = 0;
  // Each step waits 300 ms in the event loop so that the windows just shown or changed can be laid
  // out and painted before they are grabbed. The steps are nested to keep their order. They
  // capture main's locals by reference, which holds because exec() returns only after the last
  // step calls quit().
  QTimer::singleShot(300, [&] {
    failures += !Save(&sheet, folder + QStringLiteral("/wizard-start.png"));
    // The index counts from 0, so this turns to the second page added.
    sheet.SetCurSel(1);
    QTimer::singleShot(300, [&] {
      failures += !Save(&sheet, folder + QStringLiteral("/wizard-page.png"));
      sheet.hide();
      tabbed.show();
      QTimer::singleShot(300, [&] {
        failures += !Save(&tabbed, folder + QStringLiteral("/sheet-tabbed.png"));
        tabbed.hide();
        // show() returns at once, unlike exec(), so both dialogs can be open together and be
        // grabbed in one step.
        logon.show();
        rename.show();
        QTimer::singleShot(300, [&] {
          failures += !Save(&logon, folder + QStringLiteral("/reader-logon.png"));
          failures += !Save(&rename, folder + QStringLiteral("/reader-name.png"));
          app.quit();
        });
      });
    });
  });
  app.exec();
  return failures;
}
