// CClipboardText: the program's side of the system clipboard's text, without waiting on the
// program that owns it.
//
// On a desktop the clipboard belongs to whichever program copied last, and reading it (even
// asking which formats it offers) waits for that program's answer: a program that hangs or is
// stopped keeps the reader waiting, Qt's own read for seconds. So the commands' states never
// read the clipboard; they ask what the program knows without asking anybody: the text it
// placed itself while it still holds the clipboard, or that the clipboard changed since (the
// clipboard's change signal), its contents unknown. The text is read only when the operator
// pastes, and then asynchronously: the program's own text at once; another program's through
// the helper program quarn-clipboard (its Qt reads and writes the text to its output), which is
// given kAnswerMs to answer and is then ended, the paste told that the clipboard did not
// answer. A platform whose clipboard is the process's own (offscreen, minimal) is read in
// place at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QClipboard;
class QWidget;

namespace quarn::shell {

class IMessageBoxService;

class CClipboardText : public QObject {
public:
  // How long the owner of the clipboard has to hand over its text.
  static constexpr int kAnswerMs = 2000;

  enum class Read {
    Text,      // the text (empty: the clipboard holds no text)
    NoAnswer,  // the program that owns the clipboard did not answer in time
    Failed,    // the clipboard could not be read (no helper, no display)
  };
  using Done = std::function<void(Read result, const QString& text)>;

  // The one of the application's clipboard (made on first use; null without a clipboard).
  static CClipboardText* Instance();

  // The helper program that reads another program's clipboard; by default quarn-clipboard
  // beside the running program.
  static void SetHelper(const QString& path);
  static QString Helper();

  // Puts the text on the clipboard; true when the clipboard took it.
  bool Place(const QString& text);
  // The text the program placed, while it still holds the clipboard; none when another
  // program (or a text field's own copy) changed the clipboard since, or nothing was placed.
  std::optional<QString> PlacedText() const;
  // Whether the clipboard may hold text: false only when the program knows it holds none
  // (it placed an empty text).
  bool MayHoldText() const;

  // Reads the text and calls done with it on the GUI thread: at once for the program's own
  // text or a clipboard of the process, else once the helper answered or was given up. done
  // is not called when receiver is gone by then.
  void ReadText(QObject* receiver, Done done);
  // Pastes into a text field (a line, text or plain text edit that takes text) once the text
  // came, as the field's own paste would; a field gone by then gets nothing, and a read that
  // gave no text is told through messages (when given). False when the widget is no such field.
  bool PasteInto(QWidget* field, IMessageBoxService* messages);
  static bool IsWritableField(const QWidget* widget);
  // From now on the paste keys of every text field of the application paste through PasteInto
  // (Qt's own would wait for the clipboard's owner); messages tells a read that gave no text
  // (a later call replaces it).
  static void TakeFieldPasteKeys(IMessageBoxService* messages);

  // Tells the operator why a read that gave no text pasted nothing (result not Text).
  static void TellUnread(IMessageBoxService& messages, QWidget* owner, Read result);
  // Helper reads still running (ended or given up ones excluded).
  int ReadsRunning() const { return m_running; }

private:
  explicit CClipboardText(QClipboard* clipboard);
  void Changed();
  // Whether the clipboard is shared with other programs (else it is the process's own).
  static bool Shared();

  QClipboard* m_clipboard;
  std::optional<QString> m_placed;
  bool m_placing = false;
  int m_running = 0;
};

}  // namespace quarn::shell
