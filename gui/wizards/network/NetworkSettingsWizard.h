// The network settings wizard: the speed of one reader network (one COM port) and,
// optionally, of every reader on it, whether the program scans the network, and the range
// of bus addresses it scans. The settings are stored in the network's record; when the
// network is open the API switches the line (and the readers) to the new speed.
//
// The stored speed always names a speed the line runs at: it is written before the change
// only where no line is switched (scanning off, no such network, a closed port, the speed
// the line already has); otherwise the record keeps the speed it had until the change has
// ended, and then takes the speed the line runs at. Before readers are switched, every
// reader of the network must answer in its application and be logged on (or the operator
// lets the network move on without it): otherwise the change stops before anything is
// sent, and the finish page names the reader.
#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/PropertySheetEx.h"

#include <QWidget>

namespace quarn::shell {
class AppContext;
}

class CNetworkSettingsWizard : public CPropertySheetEx {
  Q_OBJECT
public:
  explicit CNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* parent = nullptr);
  ~CNetworkSettingsWizard() override;

  const NetworkSettingsData& Data() const { return m_data; }

private:
  NetworkSettingsData m_data;
};

// Runs the wizard modally over owner: 1 after Finish, 0 after Cancel.
int RunNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* owner);
