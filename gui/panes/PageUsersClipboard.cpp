// Copy and paste of the users pane: users travel through the clipboard as the text of an
// interchange document.
#include "PageUsers.h"
#include "UsersClipboard.h"
#include "CollectionExport.h"
#include "UsersListView.h"
#include "UsersPaneSupport.h"
#include "PaneTextIds.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ClipboardText.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/SettingsFileReader.h"

#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/xml/XmlDom.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>
#include <QTreeView>

#include <optional>
#include <utility>

namespace quarn::panes {

using namespace quarn::panes::text;
using namespace quarn::panes::detail;
using quarn::shell::ResourceString;

namespace {

// Calls f with every element of the subtree named name.
template <class F>
void ForEachElementNamed(IXMLDOMNode* node, std::u16string_view name, F f)
{
  CComPtr<IXMLDOMNode> child;
  for (HRESULT hr = node->get_firstChild(&child); hr == S_OK && child;) {
    LONG type = 0;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT) {
      CComBSTR tag;
      child->get_nodeName(&tag);
      if (tag && std::u16string_view(tag.m_str, tag.Length()) == name)
        f(child.p);
      ForEachElementNamed(child, name, f);
    }
    CComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(&next);
    child = next;
  }
}

}  // namespace

bool IsUsersClipboardText(const QString& text)
{
  static const QString root = QStringLiteral("<Quarn FileVersion=\"%1\">").arg(QStringLiteral("1.0"));
  return text.size() >= root.size() && text.left(root.size()).compare(root, Qt::CaseInsensitive) == 0;
}

HRESULT PrepareUsersPaste(IXMLDOMDocument* document, LONG filter, bool useTimeSchemes, LONG accountLevel,
                          IXMLDOMNode** root)
{
  if (!document || !root)
    return E_POINTER;
  *root = nullptr;
  CComPtr<IXMLDOMNode> node;
  if (document->selectSingleNode(CComBSTR(u"Quarn"), &node) != S_OK || !node)
    return E_FAIL;
  if (filter != -1) {
    // A folder files its users by user group with time schemes, else by plain level.
    const CComBSTR value(QString::number(filter).toStdU16String().c_str());
    ForEachElementNamed(node, useTimeSchemes ? u"UserGroup" : u"Level",
                        [&](IXMLDOMNode* element) { element->put_text(value); });
  }
  // A user-level account may not hand out installer-only levels: the paste is refused as a
  // whole before anything reaches the reader, judged on the users as the import will read
  // them from what goes to the reader.
  if (!transfer::MayHandOutImportedUsers(accountLevel, node))
    return E_ACCESSDENIED;
  *root = node.Detach();
  return S_OK;
}

bool CPageUsers::CopyToClipboard()
{
  const auto rows = SelectedRows();
  if (rows.empty())
    return false;
  std::vector<IDispatch*> users;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (IUser* user = m_model->Row(*it).record->user)
      users.push_back(user);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::u16string text = ClipboardExportText(u"UserDatabase", users);
  QApplication::restoreOverrideCursor();
  return !text.empty() && SetClipboardText(text);
}

bool CPageUsers::CanPaste() const
{
  // What the program knows without asking the clipboard's owner: its own copy is judged by
  // its text; another program's text may hold users and is judged when it is pasted.
  const quarn::shell::CClipboardText* clipboard = quarn::shell::CClipboardText::Instance();
  if (!clipboard)
    return false;
  const std::optional<QString> placed = clipboard->PlacedText();
  return !placed || IsUsersClipboardText(*placed);
}

bool CPageUsers::IsPasteReading() const
{
  return m_pasteReading;
}

void CPageUsers::TellPasteFailed(HRESULT result)
{
  if (m_context.messageBox)
    quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kPasteFailed,
                                      quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok,
                                      static_cast<unsigned long>(static_cast<ULONG>(result)));
}

void CPageUsers::PasteFromClipboard()
{
  using quarn::shell::CClipboardText;
  CClipboardText* clipboard = CClipboardText::Instance();
  if (m_allReaders || m_pasteReading || !clipboard)
    return;
  // The text comes when the clipboard's owner hands it over (at once for the program's own);
  // a pane left meanwhile drops it.
  m_pasteReading = true;
  const unsigned read = ++m_pasteRead;
  clipboard->ReadText(this, [this, read](CClipboardText::Read result, const QString& text) {
    if (read != m_pasteRead)
      return;
    m_pasteReading = false;
    // No text at all holds no users either: told so below.
    if (result != CClipboardText::Read::Text && result != CClipboardText::Read::NoText) {
      if (m_context.messageBox)
        CClipboardText::TellUnread(*m_context.messageBox, m_view.data(), result);
      return;
    }
    if (!IsUsersClipboardText(text)) {
      if (m_context.messageBox)
        quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kClipboardHoldsNoUsers,
                                          quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      return;
    }
    PasteText(text);
  });
}

void CPageUsers::PasteText(const QString& text)
{
  DoCommand(quarn::shell::pcStopAutoRead, {}, 0);
  DWORD showWizard = 0;
  {
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS) {
      key.QueryDWORD(u"ShowWizardWhilePasting", showWizard);
      key.SetDWORD(u"ShowWizardWhilePasting", showWizard);
    }
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetStatus(quarn::shell::spMain, ResourceString(kCopyingUsers));

  if (showWizard != 0) {
    // The wizard reads the users from a private temporary file.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("quaXXXXXX.xml")));
    if (m_context.launcher && file.open()) {
      const std::string bytes = quarn::platform::Utf16ToAnsi(text.toStdU16String());
      const bool written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size());
      file.close();
      if (written)
        RunAroundModal([&] {
          quarn::shell::DialogRequest request;
          request.id = quarn::shell::DialogId::TransferSettingsWizard;
          request.flags[0] = 0x40 | 0x01;  // from a file; users
          request.flags[1] = 2;            // start page index
          request.text = file.fileName();
          m_context.launcher->Run(m_view.data(), request);
        });
    }
  } else {
    CComPtr<IXMLDOMDocument> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = quarn::xml::CreateDocument(&document);
    if (SUCCEEDED(hr))
      hr = document->loadXML(CComBSTR(text.toStdU16String().c_str()), &loaded);
    if (SUCCEEDED(hr) && loaded == VARIANT_TRUE)
      hr = PrepareUsersPaste(document, m_filter, m_useTimeSchemes, CurrentAccountLevel(), &root);
    else
      hr = E_FAIL;
    if (hr == E_ACCESSDENIED && m_context.messageBox)
      quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kNotAuthorized,
                                        quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
    auto reader = CurrentReader();
    CComQIPtr<IXMLBase> target(reader);
    if (SUCCEEDED(hr) && root && target) {
      // The reader tells the upload's progress and its end (OnProcessFinished) to the pane.
      m_pasteUploading = SUCCEEDED(Advise(reader, &m_pasteUploading));
      hr = target->UploadXMLDomElement(root, uoUserDatabase, VARIANT_TRUE);
      if (FAILED(hr)) {
        if (std::exchange(m_pasteUploading, false))
          Unadvise(reader, &m_pasteUploading);
        TellPasteFailed(hr);
      }
    }
  }

  QApplication::restoreOverrideCursor();
  DoCommand(quarn::shell::pcResumeAutoRead, {}, 0);
  SetStatus(quarn::shell::spMain, ResourceString(kReady));
  Repaint();
}

}  // namespace quarn::panes
