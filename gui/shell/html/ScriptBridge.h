// CScriptBridge: runs the scripts of the program's pages in QJSEngine before a page is
// shown. Each script writes its markup with document.write; the markup takes the place of
// the script element. window.external is the program's own Application object, and every
// automation object a page reaches from it is served through one generic bridge over
// IDispatch: property reads, method calls and collections, chosen by the objects' type
// information (a member the type information does not know reads as undefined, so a
// method is never run by reading a name).
//
// Globals the pages use besides window and document:
//   escapeHtml(value)   the one escaping helper: every value that comes from a reader, a
//                       card holder, an event or a file goes through it before it is written;
//   items(collection)   the items of a collection as an array, in the collection's order.
// A failed call throws an Error whose message starts with the HRESULT ("0x80040201 ...").
#pragma once

#include "platform/com/Com.h"

#include <QJSEngine>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace quarn::shell {

class CScriptBridge : public QObject {
  Q_OBJECT
public:
  // Loads the text of a script named by a src attribute; empty when it may not be loaded.
  using ScriptLoader = std::function<QString(const QString& src)>;

  explicit CScriptBridge(IDispatch* external, ScriptLoader loader = {});
  ~CScriptBridge() override;

  // The page with each <script> element replaced by what it wrote. A script that throws
  // keeps what it wrote before; its error is listed in Errors().
  QString Run(const QString& html);
  const QStringList& Errors() const { return m_errors; }

  // Called by the page scripts through the bridge object.
  Q_INVOKABLE int memberKind(int handle, const QString& name);
  Q_INVOKABLE QJSValue get(int handle, const QString& name);
  Q_INVOKABLE QJSValue call(int handle, const QString& name, const QJSValue& args);
  Q_INVOKABLE QJSValue items(const QJSValue& collection);
  Q_INVOKABLE QString escape(const QJSValue& value);
  Q_INVOKABLE void write(const QString& text);

private:
  QJSValue Wrap(IDispatch* object);
  IDispatch* Unwrap(const QJSValue& value) const;
  QJSValue ToScript(const VARIANT& value);
  HRESULT FromScript(const QJSValue& value, VARIANT* out);
  HRESULT Invoke(int handle, const QString& name, WORD flags, std::vector<CComVariant>& args, VARIANT* result);
  QJSValue Fail(HRESULT hr, const QString& what);

  QJSEngine m_engine;
  QJSValue m_wrap;
  std::vector<CComPtr<IDispatch>> m_objects;  // index = handle
  QString m_output;
  QStringList m_errors;
  ScriptLoader m_loader;
};

}  // namespace quarn::shell
