/*
 * Describes the memory layouts a reader can take, shows the progress of a change in a list row,
 * and saves a reader to an XML file before its memory is rearranged. A backup collects users and
 * parameters from the reader, lets the reader export itself, then rewrites the exported file
 * without access codes and with the PIN codes sealed. For a restore,
 * UsersWithSealedPinsThatStayShut has to run before OpenSealedPinCodes, because the latter takes
 * the sealed elements out of the document. The functions keep no changing state between calls;
 * what they pass on is the file path, the XML tree and the card key that ties a PIN to its user.
 */
#include "FileSystemSupport.h"

#include "WizardTextIds.h"

#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include "platform/com/Com.h"
#include "platform/secrets/Secrets.h"
#include "platform/xml/XmlDom.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringList>

#include <map>
#include <optional>
#include <span>
#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kBitmapStates = 215;
constexpr UINT kBitmapReaders = 207;
constexpr int kImagesPerStrip = 16;
// The users and parameters a backup holds: every level, parameters 0 to 60.
constexpr EUserLevel kHighestUserLevel = ulUserProgrammer;
constexpr int kLastParameter = 60;
// A user's PIN code in a backup file, sealed under the machine key.
constexpr char16_t kSealedPinElement[] = u"SealedPinCode";

}  // namespace

// Each row stands at the index equal to its first value, and FileSystemEntryText looks a layout up
// by that index. A row inserted in the middle or moved would make a number show another layout's
// data.
const std::array<FileSystemLayout, 18>& FileSystemLayouts()
{
  static const std::array<FileSystemLayout, 18> layouts = {{
      {0, 5000, 0, false, false, false, false},
      {1, 3700, 0, false, true, false, false},
      {2, 3200, 1000, false, false, false, false},
      {3, 2400, 1000, false, true, false, false},
      {4, 1300, 0, true, false, false, false},
      {5, 1200, 0, true, true, false, false},
      {6, 850, 1000, true, false, false, false},
      {7, 800, 1000, true, true, false, false},
      {8, 1000, 2300, false, false, false, false},
      {9, 1000, 2100, false, true, false, false},
      {10, 1000, 700, true, false, false, false},
      {11, 1000, 500, true, true, false, false},
      {12, 250, 2800, false, false, false, false},
      {13, 250, 2750, false, true, false, false},
      {14, 250, 2350, true, false, false, false},
      {15, 250, 2300, true, true, false, false},
      {16, 600, 500, true, true, true, true},
      {17, 250, 1750, true, true, true, true},
  }};
  return layouts;
}

// Builds one line of the layout list: the number padded to two digits (3 gives "03"), the user and
// event capacities, then the stored fields in parentheses. A number outside the table gives an
// empty string.
QString FileSystemEntryText(int number, bool timeSchemes)
{
  if (number < 0 || number > kLastLayout)
    return QString();
  const FileSystemLayout& layout = FileSystemLayouts()[static_cast<size_t>(number)];
  QString text = QStringLiteral("%1 - %2: %3, %4: %5 ")
                     .arg(number, 2, 10, QLatin1Char('0'))
                     .arg(ResourceString(kFileSystemColumnUsers))
                     .arg(layout.users)
                     .arg(ResourceString(kFileSystemColumnEvents))
                     .arg(layout.events);
  QStringList fields;
  if (layout.names)
    fields << ResourceString(kFileSystemColumnNames);
  if (layout.pinCodes)
    fields << ResourceString(kFileSystemColumnPinCodes);
  // Valid periods and user groups are named only if the caller passes timeSchemes, so layouts 16
  // and 17 get a shorter text without it.
  if (timeSchemes && layout.validPeriods)
    fields << ResourceString(kFileSystemColumnValidPeriods);
  if (timeSchemes && layout.userGroups)
    fields << ResourceString(kFileSystemColumnUserGroups);
  // A layout without extra fields gets no empty pair of parentheses.
  if (!fields.isEmpty())
    text += QLatin1Char('(') + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

// Returns the layout number, or -1 for a null reader, a failed read or a value that does not
// convert to an integer. Callers must test for -1 before using the result as a table index.
int ReaderFileSystem(IProximityReader* reader)
{
  CComVariant value;
  if (!reader || FAILED(reader->GetProperty(CComBSTR(u"FileSystem"), &value)) || FAILED(value.ChangeType(VT_I4)))
    return -1;
  return static_cast<int>(value.lVal);
}

QList<QPixmap> LoadReaderStateImages()
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kBitmapStates, 16);
  // Null pixmaps fill the list up to 16 entries before the second strip is loaded, so the position
  // of the reader pictures does not depend on how many state pictures there are. With 10 state
  // pictures, 6 empty ones follow.
  while (images.size() < kImagesPerStrip)
    images.append(QPixmap());
  LoadImageListBitmap(&images, kBitmapReaders, 16);
  return images;
}

// Turns one sub-process event into a change of the reader's row. The finished flag is tested
// first, then the started flag, then progress, and the first match decides; other events leave the
// row as it is.
void ShowFileSystemStep(CProgressListViewCtrl* list, QStandardItemModel* model, int row, ESubProcessType subType,
                        const VARIANT& info)
{
  // A row of -1, the value an entry has before it gets its place in the list, is ignored here.
  if (row < 0 || row >= model->rowCount())
    return;
  const int type = static_cast<int>(subType);
  if (type & sptFinished) {
    list->SetItemPos(row, 100);
    return;
  }
  if (type & sptStarted) {
    // These defaults serve the steps the switch does not name: they show the general resetting
    // text, and the default branch sets the busy mode because no percentage can be expected for
    // them.
    UINT text = kFileSystemChangeResetting;
    int mode = kRowModeProgress;
    switch (type & sptSubProcessMask) {
    case sptResetting:
      text = kResetting;
      mode = kRowModeBusy;
      break;
    case sptAddingHolidays:
      text = kTransferAddingHolidays;
      break;
    case sptCollectingUsers:
      text = kTransferCollectingUsers;
      break;
    case sptSettingUsers:
      text = kTransferCopyingUsers;
      break;
    case sptCollectingParameters:
      text = kTransferCollectingParameters;
      break;
    case sptSettingParameters:
      text = kTransferCopyingParameters;
      break;
    default:
      mode = kRowModeBusy;
      break;
    }
    if (QStandardItem* cell = model->item(row, 1))
      cell->setText(ResourceString(text));
    list->SetItemMode(row, mode);
    return;
  }
  // The item bits are compared as a whole value, not tested as a single flag, so another item kind
  // that shares a bit with sptProgress is not taken for progress.
  if ((type & sptItemMask) == sptProgress) {
    CComVariant percent;
    // The event's value is const, so it is converted into a copy. A value that is no number leaves
    // the bar where it was.
    if (SUCCEEDED(VariantChangeType(&percent, &info, 0, VT_I4)))
      list->SetItemPos(row, static_cast<int>(percent.lVal));
  }
}

namespace {

// A folder of the program's own data, closed to everyone else (created so, and closed again
// when an older run left it open).
bool MakePrivateFolder(const QString& folder)
{
  if (!QDir().mkpath(folder))
    return false;
  return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A parameter counts as an access code by either of two known numbers or by its own IsPassword
// field being 1. The number test still catches those two when the field is missing.
bool IsAccessCodeParameter(IXMLDOMNode* parameter)
{
  auto number = [parameter](const char16_t* name) {
    CComPtr<IXMLDOMNode> field;
    CComBSTR text;
    // selectSingleNode answers S_FALSE when nothing matches, which SUCCEEDED would accept; hence
    // the comparison with S_OK. A missing or non-numeric field yields -1, which differs from the 1
    // tested below.
    if (parameter->selectSingleNode(CComBSTR(name), &field) != S_OK || !field || FAILED(field->get_text(&text)) ||
        !text)
      return -1;
    bool ok = false;
    const int value = QString::fromUtf16(text.m_str, text.Length()).trimmed().toInt(&ok);
    return ok ? value : -1;
  };
  const int id = number(u"Number");
  return id == nvpUserLevelPassword || id == nvpInstallerLevelPassword || number(u"IsPassword") == 1;
}

// Removes every access-code parameter below node (the readers' codes never go into a file
// of ours, not even masked); false when the document refused a removal.
bool RemoveAccessCodes(IXMLDOMNode* node)
{
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  LONG removed = 0;
  while (child) {
    CComPtr<IXMLDOMNode> next;
    // The next sibling is fetched before the child may be removed, since a removed node no longer
    // has siblings and the walk would end there.
    child->get_nextSibling(&next);
    LONG type = 0;
    CComBSTR name;
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && SUCCEEDED(child->get_nodeName(&name))) {
      if (name && std::u16string_view(name.m_str, name.Length()) == u"Parameter" && IsAccessCodeParameter(child)) {
        CComPtr<IXMLDOMNode> gone;
        if (FAILED(node->removeChild(child, &gone)))
          return false;
        // Counts only the direct children removed from this node; deeper removals are counted by
        // the recursive call for their own parent.
        ++removed;
      } else if (!RemoveAccessCodes(child)) {
        return false;
      }
    }
    child = next;
  }
  // A collection's element counts its items.
  CComQIPtr<IXMLDOMElement> element(node);
  CComVariant count;
  // A Count of 61 becomes 59 after two removals. Elements without the attribute do not gain one,
  // and the document node itself is skipped because it is no element.
  if (removed && element && element->getAttribute(CComBSTR(u"Count"), &count) == S_OK &&
      SUCCEEDED(count.ChangeType(VT_I4)))
    element->setAttribute(CComBSTR(u"Count"), CComVariant(static_cast<int>(count.lVal - removed)));
  return true;
}

// Gives the trimmed text of a child element. An absent field and an empty one both come back as an
// empty string.
QString FieldText(IXMLDOMNode* node, const char16_t* name)
{
  CComPtr<IXMLDOMNode> field;
  CComBSTR text;
  if (node->selectSingleNode(CComBSTR(name), &field) != S_OK || !field || FAILED(field->get_text(&text)) || !text)
    return QString();
  return QString::fromUtf16(text.m_str, text.Length()).trimmed();
}

// A user's card as the interchange form writes it: "type/facility/number".
QString CardKey(LONG type, const QString& facility, const QString& number)
{
  // Both sides of the PIN lookup build their key here, one from the reader's user objects and one
  // from the XML fields, so any change of format must stay common to both. Trimming turns type 2,
  // " 12" and "345 " into "2/12/345".
  return QStringLiteral("%1/%2/%3").arg(type).arg(facility.trimmed(), number.trimmed());
}

// Calls f with every user element below node.
template <class F>
void ForEachUserElement(IXMLDOMNode* node, F f)
{
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  while (child) {
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    LONG type = 0;
    CComBSTR name;
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && SUCCEEDED(child->get_nodeName(&name)) &&
        name) {
      // A User element is handed to f and not searched further, so f may add or remove children of
      // it without disturbing the walk.
      if (std::u16string_view(name.m_str, name.Length()) == u"User")
        f(child.p);
      else
        ForEachUserElement(child, f);
    }
    child = next;
  }
}

// The PIN codes of the reader's collected users, by card.
std::map<QString, LONG> CollectedPins(IUserDatabase* users)
{
  std::map<QString, LONG> pins;
  CComPtr<ICollection> all;
  if (FAILED(users->get_Users(&all)) || !all)
    return pins;
  CComVariant item;
  for (HRESULT hr = all->get_FirstItem(&item); hr == S_OK; hr = all->get_NextItem(&item)) {
    CComQIPtr<IUser> user(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    ECardType type = ctUnknown;
    CComBSTR facility, number;
    LONG pin = -1;
    if (user && SUCCEEDED(user->get_CardType(&type)) && SUCCEEDED(user->get_FacilityCode(&facility)) &&
        SUCCEEDED(user->get_CardNumber(&number)) && SUCCEEDED(user->get__PinCode(&pin)) && pin >= 0)
      pins[CardKey(type, QString::fromUtf16(facility.m_str, facility.Length()),
                   QString::fromUtf16(number.m_str, number.Length()))] = pin;
    // Releases the current user before get_NextItem writes the next one into the same variant;
    // otherwise its reference would leak.
    item.Clear();
  }
  return pins;
}

// Adds each user's PIN code to its element, sealed under the machine key (the interchange
// form carries none, and a PIN is never written in the clear); false when one cannot be sealed.
bool AddSealedPins(IXMLDOMDocument* document, const std::map<QString, LONG>& pins)
{
  bool sealed = true;
  ForEachUserElement(document, [&](IXMLDOMNode* user) {
    const auto pin = pins.find(CardKey(FieldText(user, u"CardType").toInt(), FieldText(user, u"FacilityCode"),
                                       FieldText(user, u"CardNumber")));
    // A user without a PIN in the map is no failure and gets no element. The walk cannot be
    // stopped from inside, so after a first failure the remaining users are passed over here.
    if (pin == pins.end() || !sealed)
      return;
    // The PIN is sealed as its decimal digits, so 1234 becomes four bytes. OpenSealedPinCodes
    // relies on this when it widens the bytes back into text.
    const QByteArray text = QByteArray::number(static_cast<int>(pin->second));
    const auto box = quarn::platform::SealSecret(
        std::span<const BYTE>(reinterpret_cast<const BYTE*>(text.data()), static_cast<size_t>(text.size())));
    CComPtr<IXMLDOMElement> element;
    if (!box || FAILED(document->createElement(CComBSTR(kSealedPinElement), &element)) || !element ||
        FAILED(element->put_text(CComBSTR(
            QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(box->data()), static_cast<qsizetype>(box->size())).toBase64())
                .toStdU16String()
                .c_str()))) ||
        FAILED(user->appendChild(element, nullptr)))
      sealed = false;
  });
  return sealed;
}

// The backup file without the access codes, with the users' PIN codes sealed, readable by
// its owner only.
bool FinishBackupFile(const QString& path, const std::map<QString, LONG>& pins)
{
  CComPtr<IXMLDOMDocument> document;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const CComBSTR name(path.toStdU16String().c_str());
  // The order of this chain matters: codes are removed and PINs sealed in memory, and the file is
  // overwritten only when both succeeded. On false the file on disk may still be the reader's raw
  // export, so the caller has to delete it.
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document ||
      document->load(CComVariant(name), &loaded) != S_OK || loaded != VARIANT_TRUE || !RemoveAccessCodes(document) ||
      !AddSealedPins(document, pins) || FAILED(document->save(CComVariant(name))))
    return false;
  return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The PIN code sealed in the element, opened with the machine key; none when it stays shut.
std::optional<std::vector<BYTE>> OpenSealedPin(IXMLDOMNode* sealed)
{
  CComBSTR text;
  if (FAILED(sealed->get_text(&text)) || !text)
    return std::nullopt;
  const QByteArray box = QByteArray::fromBase64(QString::fromUtf16(text.m_str, text.Length()).trimmed().toLatin1());
  return quarn::platform::UnsealSecret(
      std::span<const BYTE>(reinterpret_cast<const BYTE*>(box.data()), static_cast<size_t>(box.size())));
}

}  // namespace

// Returns an empty string when either folder cannot be created or closed to others, which makes
// BackUpReader give up before anything is written.
QString FileSystemBackupFolder()
{
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  const QString folder = QDir(data).filePath(QStringLiteral("Backups"));
  if (!MakePrivateFolder(data) || !MakePrivateFolder(folder))
    return QString();
  return folder;
}

// Returns the path of a complete backup, or an empty string on any failure. An empty result means
// that nothing was saved, so the reader's layout must not be changed on the strength of it.
QString BackUpReader(IProximityReader* reader)
{
  if (!reader)
    return QString();
  const QString folder = FileSystemBackupFolder();
  if (folder.isEmpty())
    return QString();
  LONG serial = -1;
  if (FAILED(reader->get_SerialNumber(&serial)))
    serial = -1;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  // The cast to unsigned keeps eight hex digits for every value: 6699 gives "00001A2B", and an
  // unreadable serial of -1 gives "FFFFFFFF". The milliseconds in the stamp keep successive
  // backups of one reader apart.
  const QString serialText =
      QString::number(static_cast<quint32>(serial), 16).toUpper().rightJustified(8, QLatin1Char('0'));
  const QString path = QDir(folder).filePath(QStringLiteral("Reader-%1-%2.xml").arg(serialText, stamp));
  // The reader's export leaves out what it cannot read: the users and parameters are read
  // first, so that a backup that lacks them is never taken for a whole one.
  CComPtr<IUserDatabase> users;
  CComPtr<IParameterDatabase> parameters;
  LONG count = 0;
  if (reader->get_UserDatabase(&users) != S_OK || !users ||
      FAILED(users->CollectUsers(VARIANT_FALSE, ulNormalUser, kHighestUserLevel, VARIANT_TRUE, &count)) ||
      FAILED(reader->get_ParameterDatabase(&parameters)) || !parameters ||
      FAILED(parameters->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(kLastParameter),
                                           &count)))
    return QString();
  const std::u16string name = path.toStdU16String();
  // The PINs come from the user database collected above, as the exported file does not hold them.
  if (reader->Download(CComBSTR(name.c_str()), ftXML) != S_OK || !QFile::exists(path) ||
      !FinishBackupFile(path, CollectedPins(users))) {
    // Removes a partial export or one that could not be finished, as it may still contain access
    // codes.
    QFile::remove(path);
    return QString();
  }
  return path;
}

// A trial run for a warning: it opens each user's sealed PIN, wipes the result at once and leaves
// the document unchanged. Users without a sealed element are not reported.
QStringList UsersWithSealedPinsThatStayShut(IXMLDOMNode* root)
{
  QStringList users;
  if (!root)
    return users;
  ForEachUserElement(root, [&](IXMLDOMNode* user) {
    CComPtr<IXMLDOMNode> sealed;
    if (user->selectSingleNode(CComBSTR(kSealedPinElement), &sealed) != S_OK || !sealed)
      return;
    std::optional<std::vector<BYTE>> pin = OpenSealedPin(sealed);
    if (pin) {
      quarn::platform::WipeSecret(pin->data(), pin->size());
      return;
    }
    const QString name = FieldText(user, u"Name");
    // A user without a name is listed by card number, so the operator can still identify the
    // entry.
    users << (name.isEmpty() ? FieldText(user, u"CardNumber") : name);
  });
  return users;
}

// Replaces the sealed elements of each user by a plain PinCode element in the tree in memory.
// Afterwards the tree holds readable PINs, so it must not be saved to a file as it is.
void OpenSealedPinCodes(IXMLDOMNode* root)
{
  if (!root)
    return;
  ForEachUserElement(root, [](IXMLDOMNode* user) {
    CComPtr<IXMLDOMNode> sealed;
    while (user->selectSingleNode(CComBSTR(kSealedPinElement), &sealed) == S_OK && sealed) {
      auto text = OpenSealedPin(sealed);
      CComPtr<IXMLDOMNode> gone;
      // The sealed element is taken out before the result is looked at, so one that stays shut is
      // gone too and the loop moves on to the next.
      user->removeChild(sealed, &gone);
      sealed.Release();
      if (!text)
        continue;  // sealed on another machine: the user comes without a PIN (the operator was told)
      const std::u16string pin(text->begin(), text->end());
      quarn::platform::WipeSecret(text->data(), text->size());
      CComPtr<IXMLDOMDocument> document;
      CComPtr<IXMLDOMElement> element;
      if (SUCCEEDED(user->get_ownerDocument(&document)) && document &&
          SUCCEEDED(document->createElement(CComBSTR(u"PinCode"), &element)) && element &&
          SUCCEEDED(element->put_text(CComBSTR(pin.c_str()))))
        user->appendChild(element, nullptr);
    }
  });
}

// Accepts the empty path that a failed BackUpReader returns and then does nothing.
void DropBackup(const QString& path)
{
  if (!path.isEmpty())
    QFile::remove(path);
}

// Lists the paths one per line inside the message; without any path the text is empty, so no
// message about kept backups appears.
QString KeptBackupsText(const QStringList& paths)
{
  if (paths.isEmpty())
    return QString();
  return ResourceString(kFileSystemBackupsKept,
                        QDir::toNativeSeparators(paths.join(QStringLiteral("\n"))).toStdU16String());
}
