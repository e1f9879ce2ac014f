// Scriptable stand-ins for the program's services: they record what the code asked for
// and answer from a script, so a test can drive every branch without a window.
#pragma once

#include "DialogLauncher.h"
#include "FileDialogService.h"
#include "LocaleService.h"
#include "MessageBoxService.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::test {

class FakeMessageBox : public quarn::shell::IMessageBoxService {
public:
  struct Call {
    UINT textId;
    QString text;
    quarn::shell::MessageIcon icon;
    quarn::shell::MessageButtons buttons;
    QString caption;
  };
  // One scripted box: the button pressed, and the text id the box must show (0: any box).
  struct Scripted {
    Scripted(quarn::shell::MessageAnswer answer, UINT textId = 0) : answer(answer), textId(textId) {}
    quarn::shell::MessageAnswer answer;
    UINT textId;
  };

  // Answers in order, one per box. A box asked when the script has run out, or whose text id
  // differs from the one its answer names, fails the test (in the program a person would
  // have to answer it) and gets Cancel, as a box closed without a button gives.
  std::deque<Scripted> answers;
  // A box that cannot be shown: nobody answered, the caller gets Cancel whatever its buttons
  // (what a box closed without a button gives), and the script is left as it is.
  bool fail = false;
  std::vector<Call> calls;

  quarn::shell::MessageAnswer Show(QWidget*, UINT textId, const QString& text, quarn::shell::MessageIcon icon,
                                   quarn::shell::MessageButtons buttons, const QString& caption) override
  {
    calls.push_back({textId, text, icon, buttons, caption});
    if (fail)
      return quarn::shell::MessageAnswer::Cancel;
    if (answers.empty()) {
      ADD_FAILURE() << "unscripted message box " << textId << ": " << text.toStdString();
      return quarn::shell::MessageAnswer::Cancel;
    }
    const Scripted next = answers.front();
    answers.pop_front();
    if (next.textId != 0 && next.textId != textId) {
      ADD_FAILURE() << "message box " << textId << " asked where " << next.textId
                    << " was scripted: " << text.toStdString();
      return quarn::shell::MessageAnswer::Cancel;
    }
    return next.answer;
  }
  // Scripts boxes that only tell something: one answered OK for each text id, in order.
  void ExpectOk(const std::vector<UINT>& textIds)
  {
    for (UINT id : textIds)
      answers.emplace_back(quarn::shell::MessageAnswer::Ok, id);
  }
  std::vector<UINT> TextIds() const
  {
    std::vector<UINT> ids;
    for (const auto& call : calls)
      ids.push_back(call.textId);
    return ids;
  }
};

class FakeFileDialog : public quarn::shell::IFileDialogService {
public:
  // Results in order; an empty entry (or an empty script) is a cancel.
  std::deque<std::optional<quarn::shell::FileDialogResult>> results;
  // A dialog that cannot be shown gives no path (as a cancel does) and leaves the script.
  bool fail = false;
  std::vector<quarn::shell::FileDialogRequest> requests;
  // What happens while the dialog is up (the program's own events, a view switched under it).
  std::function<void()> whileUp;

  std::optional<quarn::shell::FileDialogResult> Run(QWidget*, const quarn::shell::FileDialogRequest& request) override
  {
    requests.push_back(request);
    if (whileUp)
      std::exchange(whileUp, nullptr)();
    if (fail || results.empty())
      return std::nullopt;
    auto result = results.front();
    results.pop_front();
    return result;
  }
};

class FakeLocale : public quarn::shell::ILocaleService {
public:
  QString listSeparator = QStringLiteral(",");
  QString shortDate = QStringLiteral("MM/dd/yyyy");
  QString longDate = QStringLiteral("dddd, MMMM d, yyyy");
  QString time = QStringLiteral("HH:mm");

  QString ListSeparator() const override { return listSeparator; }
  QString ShortDateFormat() const override { return shortDate; }
  QString LongDateFormat() const override { return longDate; }
  QString TimeFormat() const override { return time; }
};

class FakeDialogLauncher : public quarn::shell::IDialogLauncher {
public:
  // Runs in place of the dialog and gives its modal result; without one every dialog
  // ends with defaultResult.
  std::function<int(const quarn::shell::DialogRequest&)> handler;
  int defaultResult = 2;  // Cancel
  std::vector<quarn::shell::DialogRequest> requests;

  int Run(QWidget*, const quarn::shell::DialogRequest& request) override
  {
    requests.push_back(request);
    return handler ? handler(request) : defaultResult;
  }
};

}  // namespace quarn::test
