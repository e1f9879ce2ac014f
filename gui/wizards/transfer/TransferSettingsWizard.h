// The transfer-settings wizard: writes one set of settings (users, parameters, holidays)
// into the readers the operator ticks. The settings come from a settings file (an XML
// interchange file or a CSV user list, read first for a preview), from an XML document the
// caller built, or from another reader, whose settings are copied.
//
// Pages: welcome, source (a file or a reader), options (what to transfer, with the preview of
// a file's users), readers, progress, finish (the result per reader). A caller may start on
// the options page with its own file or document; then the flags it gives stand.
#pragma once

#include "TransferSettingsInfo.h"
#include "gui/wizards/PropertySheetEx.h"

#include "platform/xml/XmlDom.h"
#include "platform/com/Interfaces.h"

#include <QWidget>

#include "QuarnAPI.h"

namespace quarn::shell {
class AppContext;
}

class CTransferSettingsWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  // startPage: 0 welcome, 1 source, 2 options.
  CTransferSettingsWizard(quarn::shell::AppContext& context, DWORD flags, const std::u16string& file,
                          IUnknown* document, int startPage, QWidget* parent = nullptr);
  ~CTransferSettingsWizard() override;

  const CTransferSettingsInfo& Info() const { return m_info; }

private:
  CTransferSettingsInfo m_info;
};

// Runs the wizard modally over owner: 1 after Finish, 2 cancelled.
int RunTransferSettingsWizard(quarn::shell::AppContext& context, QWidget* owner, DWORD flags,
                              const std::u16string& file, IUnknown* document, int startPage);
