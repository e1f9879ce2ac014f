// A window holding each of the program's controls in a typical state, for looking at.
// Usage: controls_gallery [out.png]  (with a file name it grabs the window and quits).
#include "gui/controls/BusyBar.h"
#include "gui/controls/CardTypeBase.h"
#include "gui/controls/CheckComboBox.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/controls/PropertyCombo.h"
#include "gui/controls/PropertyDate.h"
#include "gui/controls/PropertyEdit.h"
#include "gui/controls/PropertyHyperLink.h"
#include "gui/controls/PropertyListCtrl.h"
#include "gui/controls/ProgressGeometry.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/controls/TimeZonesCtrl.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/registry/Registry.h"

namespace {

// Fills one window with sample controls and either leaves it open or saves a picture of it. main
// builds the controls from top to bottom, and Framed puts a control in a titled box whose layout
// takes it over, so the window ends up owning the boxes through its grid. Heights that depend on
// the width are set after the window is shown. With a file name, two timers run inside the event
// loop: the first hovers over a time period, the second grabs the window and quits.
QGroupBox* Framed(const QString& title, QWidget* content)
{
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // Declared before the window, so the folder is removed only after the window and its controls
  // are gone.
  QTemporaryDir store;  // the card-type fields remember facilities here, not in the user's store
  quarn::platform::SetRegistryDirectory(store.path().toStdString());

  QWidget window;
  window.setWindowTitle(QStringLiteral("Quarn controls"));
  auto* grid = new QGridLayout(&window);

  auto* zones = new CTimeZonesCtrl;
  zones->setMinimumSize(110 + 96 * 6 + 20, 370);
  for (int day = 1; day <= 5; ++day) {
    // Times are minutes of the day: 420 to 720 is 7:00 to 12:00, and the afternoon period runs
    // from 780 to 1110, or 18:30.
    zones->AddTimeZone(day, 7 * 60, 12 * 60);
    zones->AddTimeZone(day, 13 * 60, 18 * 60 + 30);
  }
  zones->AddTimeZone(6, 9 * 60, 13 * 60);
  // 0 to 1440 covers the whole day, which shows a row filled from end to end.
  zones->AddTimeZone(0, 0, 1440);
  grid->addWidget(Framed(QStringLiteral("Time zones"), zones), 0, 0, 1, 2);

  auto* list = new CPropertyListCtrl;
  list->setMinimumSize(360, 230);
  list->SetListSeparator(QStringLiteral(","));
  const int general = list->AddCategory(QStringLiteral("General"));
  // The cast is not checked at run time, so the type constant passed to AddProperty must match the
  // class. Both TypeMultiCombo and TypeCombo below go with CPropertyCombo.
  auto* volume = static_cast<CPropertyEdit*>(
      list->AddProperty(general, QStringLiteral("Beeper volume"), CPropertyListCtrl::TypeEdit));
  volume->SetRange(1, 99);
  volume->SetValue(50);
  auto* pin = static_cast<CPropertyEdit*>(
      list->AddProperty(general, QStringLiteral("Installer PIN"), CPropertyListCtrl::TypeEdit));
  pin->SetValue(4711);
  pin->SetPasswordChar(QLatin1Char('*'));
  auto* days = static_cast<CPropertyCombo*>(
      list->AddProperty(general, QStringLiteral("Open days"), CPropertyListCtrl::TypeMultiCombo));
  for (const char* day : {"Monday", "Tuesday", "Wednesday"})
    days->AddChoice(QString::fromLatin1(day));
  days->SetValue(QVariantList{0, 2});
  auto* relay = static_cast<CPropertyCombo*>(
      list->AddProperty(general, QStringLiteral("Relay mode"), CPropertyListCtrl::TypeCombo));
  relay->AddChoice(QStringLiteral("Pulse"), 1);
  relay->AddChoice(QStringLiteral("Toggle"), 2);
  // The choices carry the numbers 1 and 2, and 2 is the one given to Toggle.
  relay->SetValue(2);
  const int clock = list->AddCategory(QStringLiteral("Clock"));
  auto* since = static_cast<CPropertyDate*>(
      list->AddProperty(clock, QStringLiteral("Installed"), CPropertyListCtrl::TypeDate));
  since->SetValue(QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
  auto* at = static_cast<CPropertyDate*>(
      list->AddProperty(clock, QStringLiteral("Night starts"), CPropertyListCtrl::TypeTime));
  at->SetTime(QTime(22, 30));
  auto* link = static_cast<CPropertyHyperLink*>(
      list->AddProperty(clock, QStringLiteral("Holidays"), CPropertyListCtrl::TypeHyperLink));
  link->SetLinkText(QStringLiteral("Edit holidays..."));
  list->AddCategory(QStringLiteral("Advanced"), {}, 0, false);
  grid->addWidget(Framed(QStringLiteral("Property list"), list), 1, 0);

  auto* right = new QWidget;
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);

  auto* combo = new CCheckComboBox;
  for (const char* group : {"Staff", "Visitors", "Cleaning", "Security"})
    combo->AddItem(QString::fromLatin1(group));
  combo->SetCheck(0, true);
  combo->SetCheck(3, true);
  combo->SetListSeparator(QStringLiteral(","));
  column->addWidget(Framed(QStringLiteral("Check combo box"), combo));

  // A Qt view does not own its model, so the window is made its parent and deletes it.
  auto* model = new QStandardItemModel(0, 2, &window);
  model->setHorizontalHeaderLabels({QStringLiteral("Reader"), QStringLiteral("State")});
  for (const char* reader : {"Front door", "Garage", "Server room"})
    model->appendRow({new QStandardItem(QString::fromLatin1(reader)), new QStandardItem});
  auto* progress = new CProgressListViewCtrl;
  progress->setModel(model);
  progress->SetProgressColumn(1);
  progress->setColumnWidth(0, 120);
  progress->setMinimumHeight(110);
  // The three rows show one mode each: a bar at 65 of 100, a busy bar and no bar.
  progress->SetItemMode(0, quarn::progress::ModeProgress);
  progress->SetItemRange(0, 0, 100);
  progress->SetItemPos(0, 65);
  progress->SetItemMode(1, quarn::progress::ModeBusy);
  // Moves the busy row on by hand so that a still picture does not show it at its starting point.
  // The busy bar further down gets 30 steps for the same effect.
  for (int i = 0; i < 12; ++i)
    progress->AdvanceBusyRows();
  progress->SetItemMode(2, quarn::progress::ModeNone);
  column->addWidget(Framed(QStringLiteral("Progress list"), progress));

  auto* note = new CNoteCtrl;
  // A single 16 by 16 picture serves as the whole image list, so 0 is the only index that fits.
  QPixmap strip = app.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16);
  note->SetImageList(strip);
  note->SetImage(0);
  QFont bold = note->font();
  bold.setBold(true);
  note->setFont(bold);
  note->SetText(QStringLiteral("The readers must be reachable on their network while their settings are written."));
  auto* busy = new CBusyBar(false);
  for (int i = 0; i < 30; ++i)
    busy->Step();
  auto* notes = new QWidget;
  auto* noteColumn = new QVBoxLayout(notes);
  noteColumn->addWidget(note);
  auto* tagged = new CNoteCtrl;
  tagged->SetTagMode(true);
  tagged->SetLinkActive(true);
  tagged->SetText(
      QStringLiteral("Two readers need a firmware update. <a>Update them now</a> or later from the Reader menu."));
  noteColumn->addWidget(tagged);
  noteColumn->addWidget(busy);
  column->addWidget(Framed(QStringLiteral("Note and busy bar"), notes));

  auto* card = new QWidget;
  auto* form = new QFormLayout(card);
  auto* type = new QComboBox;
  auto* facility = new QLineEdit;
  auto* number = new QLineEdit;
  form->addRow(QStringLiteral("Card type:"), type);
  form->addRow(QStringLiteral("Facility code:"), facility);
  form->addRow(QStringLiteral("Card number:"), number);
  auto* fields = new CCardTypeBase(type, facility, number, &window);
  // The map is static, so it is built at the first call and reused for later ones. A number it
  // does not hold, such as 6 or 7, gives an empty text.
  fields->Init([](int cardType) {
    static const QMap<int, QString> texts{
        {0, QStringLiteral("Tarvelo")},         {1, QStringLiteral("HID 26 bit")},
        {2, QStringLiteral("HID 34 bit")},      {3, QStringLiteral("HID Corporate 1000")},
        {4, QStringLiteral("HID 37 bit")},      {5, QStringLiteral("HID 37 bit facility")},
        {8, QStringLiteral("Mifare standard")}, {9, QStringLiteral("EM Marin")}};
    return texts.value(cardType);
  });
  // Looked up by the type number kept as item data, because the list is sorted by text and the row
  // differs from the number.
  type->setCurrentIndex(type->findData(1));
  // The texts are set after the type, since choosing a type can replace or clear what the two
  // fields hold. 123 and 4567 are within the 26-bit type's limits of 255 and 65535.
  facility->setText(QStringLiteral("123"));
  number->setText(QStringLiteral("4567"));
  column->addWidget(Framed(QStringLiteral("Card-type fields"), card));
  column->addStretch();
  grid->addWidget(right, 1, 1);

  window.show();
  // The height of wrapped text depends on the width, which the layout has settled only once the
  // window is shown. Asked earlier, the notes would be measured at a width they do not keep.
  note->setMinimumHeight(note->heightForWidth(note->width()));
  tagged->setMinimumHeight(tagged->heightForWidth(tagged->width()));
  // Select an item so that its editor shows, and hover a period so that its markers show.
  list->setCurrentIndex(list->Model()->index(3, PropertyListModel::ColumnName));
  list->setFocus();

  if (argc > 1) {
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The timer fires only once app.exec() runs, which gives the window time to paint. The file
    // name is captured by value because its block has ended by then, while the names captured by
    // reference stay alive as long as main is in the event loop.
    QTimer::singleShot(300, &window, [&, out] {
      // Forty quarter hours are 600 minutes, or 10:00, which lies in the morning period of days 1
      // to 5. Half a row height puts the point in the middle of the row.
      const QPoint inBody(zones->GetLayout().gridLeft + 40 * zones->GetQuarterWidth(),
                          zones->RowTop(2) + zones->RowHeight() / 2);
      QMouseEvent hover(QEvent::MouseMove, inBody, zones->mapToGlobal(inBody), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
      // Delivered before the call returns, so an event on the stack will do. A posted event would
      // have to be on the heap.
      QApplication::sendEvent(zones, &hover);
      // The second wait lets the control repaint with its markers before the grab. Quitting is
      // left to this inner step, as doing it earlier would end the loop before the picture is
      // taken.
      QTimer::singleShot(100, &window, [&, out] {
        window.grab().save(out);
        app.quit();
      });
    });
  }
  // Without a file name no timer is set, and the window stays until the user closes it.
  return app.exec();
}
