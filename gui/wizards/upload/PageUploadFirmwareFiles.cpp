/*
 * Asks for the file or the pair of files of a firmware upload and passes the names on through the
 * wizard's value store. OnSetActive shapes the page by the values UploadOSQAP and UploadFRM and
 * fills in the names remembered in the user's registry. For a package or a pair, Next first has
 * CheckFiles read the files on a worker and stays on the page. If they pass, the names are kept in
 * m_checked and Next is pressed again by code; that second pass finds them there, stores them and
 * lets the wizard move on.
 */
#include "PageUploadFirmwareFiles.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "UploadShared.h"
#include "gui/wizards/FirmwareFile.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/registry/Registry.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;
using upload_pages::OpenUserKey;

namespace {

constexpr int kMaxPathChars = 260;

// Reads a remembered name; a key or value that cannot be read gives an empty string. The buffer
// has room for 260 characters and the terminator.
QString UserString(const char16_t* name)
{
  CRegistry key;
  char16_t buffer[kMaxPathChars + 1] = {};
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) != ERROR_SUCCESS ||
      key.QueryString(name, buffer, kMaxPathChars + 1) != ERROR_SUCCESS)
    return {};
  return QString::fromUtf16(buffer);
}

std::u16string Utf16(const QString& text)
{
  return text.toStdU16String();
}

}  // namespace

CPageUploadFirmwareFiles::CPageUploadFirmwareFiles(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(kDialogId, store), m_context(context)
{
  SetHeaderTitle(ResourceString(kUploadTitleFiles));
  SetHeaderSubTitle(ResourceString(kUploadSubTitleFiles));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageUploadFirmwareFiles::OnInitPage()
{
  m_osLabelText = DialogText(kDialogId, 3069).left(kMaxPathChars);
  m_qapLabelText = DialogText(kDialogId, 3070).left(kMaxPathChars);
  // The widget pointers are passed by reference, so one call creates a row and sets its three
  // members. The fields get no text before both rows exist, which matters because UpdateButtons,
  // connected here, may read m_qap.
  auto makeRow = [this](const char* name, QLabel*& label, QLineEdit*& edit, QPushButton*& browse, UINT buttonId) {
    label = new QLabel(this);
    edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kMaxPathChars);
    label->setBuddy(edit);
    browse = new QPushButton(DialogText(kDialogId, buttonId), this);
    browse->setObjectName(QString::fromLatin1(name) + QStringLiteral("Browse"));
    connect(edit, &QLineEdit::textChanged, this, &CPageUploadFirmwareFiles::UpdateButtons);
  };
  makeRow("osFile", m_osLabel, m_os, m_osBrowse, 1802);
  makeRow("qapFile", m_qapLabel, m_qap, m_qapBrowse, 1804);
  // This text is fixed, while the first label depends on the kind of upload and gets its text in
  // OnSetActive.
  m_qapLabel->setText(m_qapLabelText);
  connect(m_osBrowse, &QPushButton::clicked, this, [this] { Browse(m_os, false); });
  connect(m_qapBrowse, &QPushButton::clicked, this, [this] { Browse(m_qap, true); });

  auto* grid = new QGridLayout;
  grid->addWidget(m_osLabel, 0, 0, 1, 2);
  grid->addWidget(m_os, 1, 0);
  grid->addWidget(m_osBrowse, 1, 1);
  grid->setRowMinimumHeight(2, fontMetrics().height());
  grid->addWidget(m_qapLabel, 3, 0, 1, 2);
  grid->addWidget(m_qap, 4, 0);
  grid->addWidget(m_qapBrowse, 4, 1);
  grid->setColumnStretch(0, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();
}

// Runs on each visit and overwrites both fields with the remembered names. Next saves the names it
// accepts, so coming back shows those and not text that was typed and abandoned.
int CPageUploadFirmwareFiles::OnSetActive()
{
  const bool osAndQap = GetBool(u"UploadOSQAP");
  const QString package = UserString(u"LastUploadedFRMFilename");
  if (GetBool(u"UploadFRM") && !package.isEmpty()) {
    // A package is a single file and uses the first field; the second is emptied and hidden.
    m_os->setText(package);
    m_qap->clear();
  } else {
    m_os->setText(UserString(u"LastUploadedOSFilename"));
    m_qap->setText(UserString(u"LastUploadedQAPFilename"));
  }
  m_qapLabel->setVisible(osAndQap);
  m_qap->setVisible(osAndQap);
  m_qapBrowse->setVisible(osAndQap);
  // For a package the first field borrows the text that otherwise labels the second one.
  m_osLabel->setText(GetBool(u"UploadFRM") ? m_qapLabelText : m_osLabelText);
  UpdateButtons();
  return 0;
}

// A pair needs both names before Next opens; otherwise the first is enough, and text left in the
// hidden second field does not count.
void CPageUploadFirmwareFiles::UpdateButtons()
{
  const bool ready = GetBool(u"UploadOSQAP") ? !m_os->text().isEmpty() && !m_qap->text().isEmpty()
                                             : !m_os->text().isEmpty();
  PostWizardButtons(ready ? kBackNext : CPropertySheetEx::PSWIZB_BACK);
}

void CPageUploadFirmwareFiles::Browse(QLineEdit* edit, bool second)
{
  if (!m_context.fileDialog)
    return;
  // Picks one of three file kinds: the second field takes qap, the first takes os when a pair is
  // uploaded and frm when it is not.
  const bool package = !second && !GetBool(u"UploadOSQAP");
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.defaultSuffix = second ? QStringLiteral("qap") : package ? QStringLiteral("frm") : QStringLiteral("os");
  request.filters = quarn::shell::FilterListFromText(ResourceString(second    ? kApplicationFilesFilter
                                                                    : package ? kFirmwarePackagesFilter
                                                                              : kOperatingSystemFilesFilter));
  request.fileName = edit->text();
  request.confirmOverwrite = false;
  // The new text runs UpdateButtons through textChanged. A cancelled dialog changes nothing.
  if (auto chosen = m_context.fileDialog->Run(this, request))
    edit->setText(chosen->path);
}

// Shows the message, then selects the whole name and focuses the field, so that typing replaces
// the refused name.
void CPageUploadFirmwareFiles::Refuse(QLineEdit* edit, UINT textId, const QString& text)
{
  if (m_context.messageBox)
    m_context.messageBox->Show(this, textId, text, MessageIcon::Warning, MessageButtons::Ok);
  edit->selectAll();
  edit->setFocus();
}

// Works on copies of the names, so the worker does not touch the fields. It reports one problem at
// most, and on success presses Next again.
void CPageUploadFirmwareFiles::CheckFiles(const QString& os, const QString& qap, bool osAndQap)
{
  if (!m_check.Begin())
    return;
  // What the read finds wrong: the field, and the message with the reason.
  struct Problem {
    bool second = false;
    UINT textId = 0;
    QString path;
    QString error;  // why a file that is there is not a firmware file
  };
  // With two fields on the page the message has to tell that the first file is the missing one;
  // with one field the general text will do.
  const UINT osMissing = osAndQap ? kUploadOsFileNotFound : kUploadFileNotFound;
  // Next is closed during the read; UpdateButtons in the result opens it again, whatever the
  // outcome.
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK);
  m_check.Run(
      [this, os, qap, osAndQap, osMissing]() -> quarn::shell::CBackgroundCall::Done {
        // Read as the upload will read it: a broken file never reaches a reader.
        const auto check = [](const QString& path, UINT missingText, bool second) -> std::optional<Problem> {
          // An empty or missing path is sorted out first, so the content check runs on a file that
          // exists and its error text describes the content.
          if (path.isEmpty() || !FileExists(Utf16(path)))
            return Problem{second, missingText, path, {}};
          if (QString error = CheckFirmwareFile(path); !error.isEmpty())
            return Problem{second, kUploadNotFirmware, path, std::move(error)};
          return std::nullopt;
        };
        // The second file is read only for a pair whose first file has passed.
        std::optional<Problem> problem = check(os, osMissing, false);
        if (!problem && osAndQap)
          problem = check(qap, kUploadFileNotFound, true);
        return [this, problem, os, qap] {
          UpdateButtons();
          if (problem) {
            Refuse(problem->second ? m_qap : m_os, problem->textId,
                   problem->textId == kUploadNotFirmware
                       ? ResourceString(kUploadNotFirmware, Utf16(problem->path), Utf16(problem->error))
                       : ResourceString(problem->textId));
            return;
          }
          // Keeps the names that were read, not what the fields hold now. If a name was edited
          // meanwhile, the Next pressed below finds a difference and has the new name checked.
          m_checked = std::make_pair(os, qap);
          GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
        };
      },
      nullptr);
}

int CPageUploadFirmwareFiles::OnWizardNext()
{
  const bool osAndQap = GetBool(u"UploadOSQAP");
  // The closed button alone does not prevent this: typing during the read runs UpdateButtons,
  // which can open Next again.
  if (IsChecking())
    return -1;  // a second Next while the files are read
  const QString os = m_os->text().left(kMaxPathChars);
  const QString qap = m_qap->text().left(kMaxPathChars);
  // An empty m_checked differs from every pair of names, so the first Next always starts a check.
  // After a check of a.os and b.qap, Next goes through with exactly these two; changing either one
  // starts another check.
  if ((GetBool(u"UploadFRM") || osAndQap) && m_checked != std::make_pair(os, qap)) {
    CheckFiles(os, qap, osAndQap);
    return -1;
  }
  // One check serves one pass. After a return to the page the files are read again, as they may
  // have changed on disk under the same names.
  m_checked.reset();
  SetString(u"OSFilename", os);
  SetString(u"QAPFilename", qap);
  CRegistry key;
  // Remembering the names is a convenience: if the key cannot be opened the wizard still moves on,
  // as the value store already has them.
  if (OpenUserKey(key)) {
    // A package is remembered under a name of its own, so it does not replace the last pair, and a
    // pair does not replace it.
    if (GetBool(u"UploadFRM")) {
      key.SetString(u"LastUploadedFRMFilename", Utf16(os).c_str());
    } else {
      key.SetString(u"LastUploadedOSFilename", Utf16(os).c_str());
      key.SetString(u"LastUploadedQAPFilename", Utf16(qap).c_str());
    }
  }
  return 0;
}
