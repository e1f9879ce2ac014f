/*
 * Builds the About box in its constructor: product name, web address and, if named, the picture
 * file come from the OEM data when the context has it, the other texts from resources, and the
 * version from a text set at build time. ParseVersion splits that text into four numbers for the
 * version label. After construction the mouse handler can replace the notice text.
 */
#include "AboutDlg.h"

#include "AppContext.h"
#include "DialogText.h"
#include "ResourceText.h"
#include "ShellHelpers.h"
#include "TextIds.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#ifndef QUARN_FILE_VERSION
// Used when the build defines no version; it parses, so the label shows four zeros instead of
// staying empty.
#define QUARN_FILE_VERSION "0, 0, 0, 0"
#endif

namespace quarn::shell {

namespace {
constexpr UINT kAboutBitmap = 200;  // the picture unless the OEM names an image file
}  // namespace

// Blanks are skipped before a number, and after it one character of any kind is dropped: "2, 1, 0,
// 35" gives 2, 1, 0 and 35, while "2 , 1, 0, 35" fails, because the blank counts as the separator
// and the comma is no digit. Text after the fourth number is ignored.
std::optional<std::array<unsigned, 4>> CAboutDlg::ParseVersion(std::u16string_view text)
{
  std::array<unsigned, 4> numbers{};
  size_t i = 0;
  for (size_t n = 0; n < 4; ++n) {
    while (i < text.size() && text[i] == u' ')
      ++i;
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
      return std::nullopt;
    unsigned long value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + (text[i++] - u'0');
      // Testing after each digit keeps value at or below 4294967295 * 10 + 9 = 42949672959, which
      // needs an unsigned long of more than 32 bits.
      if (value > 0xFFFFFFFFul)
        return std::nullopt;
    }
    numbers[n] = static_cast<unsigned>(value);
    if (i < text.size())
      ++i;  // the separator
  }
  return numbers;
}

constexpr UINT kAboutDialog = 400;  // its texts: DIALOG/400 (the caption takes the product name)

CAboutDlg::CAboutDlg(AppContext& context, QWidget* parent) : QDialog(parent)
{
  setObjectName(QStringLiteral("aboutDlg"));
  const QString product = context.oem ? QString::fromStdU16String(context.oem->ProductName) : QString();
  std::u16string caption;
  if (SUCCEEDED(FormatW(caption, DialogText(kAboutDialog, 0).toStdU16String(), product.toStdU16String())))
    setWindowTitle(QString::fromStdU16String(caption));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("picture"));
  // A file that cannot be read leaves image null, and the resource picture is tried next.
  QPixmap image;
  if (context.oem && !context.oem->AboutImageFile.empty())
    image.load(QString::fromStdU16String(context.oem->AboutImageFile));
  // The language module's picture (bitmap 200), a stand-in only when the module lacks it.
  if (image.isNull())
    image = LoadBitmapResource(200);
  if (image.isNull())
    image = LoadBitmapResource(kAboutBitmap);
  picture->setPixmap(image);
  picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  auto* title = new QLabel(product, this);
  title->setObjectName(QStringLiteral("title"));
  QFont titleFont(QStringLiteral("Arial"));
  titleFont.setPointSize(18);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  title->setFont(titleFont);

  auto* version = new QLabel(this);
  version->setObjectName(QStringLiteral("version"));
  // The empty u"" prefix makes the joined literal a char16_t one. If the text does not parse, the
  // label stays empty.
  if (const auto numbers = ParseVersion(u"" QUARN_FILE_VERSION))
    version->setText(ResourceString(text::kVersion, static_cast<LONG>((*numbers)[0]), static_cast<LONG>((*numbers)[1]),
                                    static_cast<LONG>((*numbers)[2]), static_cast<LONG>((*numbers)[3])));

  auto* web = new QLabel(this);
  web->setObjectName(QStringLiteral("webAddress"));
  const QString address = context.oem ? QString::fromStdU16String(context.oem->WebAddress) : QString();
  if (!address.isEmpty()) {
    const QString url = address.contains(QLatin1String("://")) ? address : QStringLiteral("https://") + address;
    // Passing both values to one arg() call keeps a %1 or %2 inside the address from being
    // replaced, and escaping keeps a quote from ending the href attribute.
    web->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), address.toHtmlEscaped()));
  }
  web->setTextFormat(Qt::RichText);
  web->setOpenExternalLinks(true);
  web->setCursor(Qt::PointingHandCursor);

  m_notice = new QLabel(ResourceString(text::kAboutNotice).left(1023), this);
  m_notice->setObjectName(QStringLiteral("notice"));
  m_notice->setWordWrap(true);
  QFont noticeFont(QStringLiteral("Arial"));
  noticeFont.setPointSize(7);
  m_notice->setFont(noticeFont);

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(version);
  text->addWidget(web);
  text->addSpacing(12);
  text->addWidget(m_notice);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addSpacing(12);
  top->addLayout(text, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
  buttons->button(QDialogButtonBox::Ok)->setText(DialogText(kAboutDialog, IDOK));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  setFixedWidth(440);
}

void CAboutDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
  const QPoint at = event->position().toPoint();
  // Both corner points are inclusive, so the spot is 31 by 31 pixels, measured in the dialog's
  // coordinates.
  if (event->button() == Qt::RightButton && (event->modifiers() & Qt::ControlModifier) &&
      (event->modifiers() & Qt::ShiftModifier) && QRect(QPoint(25, 15), QPoint(55, 45)).contains(at))
    m_notice->setText(QStringLiteral("Quarn: written by the Quarn team."));
  QDialog::mouseDoubleClickEvent(event);
}

}  // namespace quarn::shell
