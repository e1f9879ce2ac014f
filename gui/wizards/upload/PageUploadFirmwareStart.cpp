/*
 * Builds the opening page by adding a warning note and a request to press Next to the layout that
 * the base page makes.
 */
#include "PageUploadFirmwareStart.h"

#include "DialogText.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

CPageUploadFirmwareStart::CPageUploadFirmwareStart() : CPageUserStart(kDialogId, 1800, DialogText(kDialogId, 0)) {}

void CPageUploadFirmwareStart::OnInitPage()
{
  CPageUserStart::OnInitPage();
  // The base call above must come first: it creates this layout, and the cast relies on its being
  // a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* note = new CNoteCtrl(this);
  note->setObjectName(QStringLiteral("note"));
  note->SetBorder(true);
  if (QPixmap strip = LoadBitmapResource(kNoteBitmap); !strip.isNull()) {
    note->SetImageList(strip);
    note->SetImage(niWarning);
  }
  QFont bold = note->font();
  bold.setBold(true);
  note->setFont(bold);
  note->SetText(DialogText(kDialogId, 104));
  auto* clickNext = new QLabel(DialogText(kDialogId, 65534), this);
  clickNext->setWordWrap(true);
  // Before the closing stretch: the note, then the line that asks for Next.
  const int end = layout->count() - 1;
  // Each insert pushes the stretch down: with 3 items end is 2, the four additions take 2 to 5 and
  // the stretch lands at 6.
  layout->insertSpacing(end, fontMetrics().height());
  layout->insertWidget(end + 1, note);
  layout->insertSpacing(end + 2, fontMetrics().height());
  layout->insertWidget(end + 3, clickNext);
}
