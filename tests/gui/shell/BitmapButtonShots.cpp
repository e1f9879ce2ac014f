// The image button in its border styles (raised, pressed, checked) under the program's style
// and the classic one, grabbed to a PNG for a person to look at.
// Usage: gui_bitmap_button_shots out.png
#include "BitmapButtonEx.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <memory>

using quarn::shell::CBitmapButtonEx;

// Builds a grid of image buttons and saves one picture of it to the path in the first argument.
// Row 0 and column 0 hold the captions; the other cells pair a border style and look with a state.
// All states are set before the window is shown, and a timer then grabs it and ends the event
// loop. Without an argument the program returns 2.
int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  if (argc < 2)
    return 2;
  QPixmap image(16, 16);
  image.fill(Qt::transparent);
  {
    // The block ends the painter before the icon is made from the pixmap.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 120, 40));
    painter.setPen(Qt::NoPen);
    painter.drawRect(7, 2, 3, 12);
    painter.drawRect(2, 7, 12, 3);
  }
  const QIcon icon(image);
  // A widget does not own the style it is given, so this is declared before the window and
  // outlives its buttons.
  std::unique_ptr<QStyle> classic(QStyleFactory::create(QStringLiteral("Windows")));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Image buttons"));
  auto* grid = new QGridLayout(&window);
  const struct {
    const char* name;
    unsigned style;
  } styles[] = {
      {"Flat highlight", CBitmapButtonEx::kHover | CBitmapButtonEx::kAutoSize | CBitmapButtonEx::kFlatHighlight},
      {"Single border", CBitmapButtonEx::kSingleBorder},
      {"Double border", CBitmapButtonEx::kDoubleBorder}};
  const char* states[] = {"normal", "pressed", "checked"};
  for (int c = 0; c < 3; ++c)
    grid->addWidget(new QLabel(QString::fromLatin1(states[c])), 0, c + 1);
  int row = 1;
  // Null stands for the program's style: rows 1 to 3 use it, rows 4 to 6 the classic one.
  for (QStyle* look : {static_cast<QStyle*>(nullptr), classic.get()}) {
    for (const auto& s : styles) {
      grid->addWidget(new QLabel(QString::fromLatin1(s.name) + (look ? QStringLiteral(" (classic)") : QString())), row,
                      0);
      for (int c = 0; c < 3; ++c) {
        auto* button = new CBitmapButtonEx(icon, &window, s.style);
        if (look)
          button->setStyle(look);
        if (!(s.style & CBitmapButtonEx::kAutoSize))
          button->setFixedSize(26, 26);
        button->setCheckable(true);
        button->setDown(c == 1);
        button->setChecked(c == 2);
        grid->addWidget(button, row, c + 1);
      }
      ++row;
    }
  }
  window.show();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(300, &window, [&] {
    window.grab().save(out);
    app.quit();
  });
  return app.exec();
}
