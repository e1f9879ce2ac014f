// CLogonAccountsDlg: the list of logon accounts with their levels and administrator right;
// adds, edits (double click) and removes accounts. The account logged on cannot be removed;
// with one administrator listed, nobody's administrator right can be changed here.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include <memory>
#include <vector>

class CLogonAccount;
class QTreeWidget;
class QTreeWidgetItem;

namespace quarn::shell {

class AppContext;
class CBitmapButtonEx;

class CLogonAccountsDlg : public QDialog {
  Q_OBJECT
public:
  explicit CLogonAccountsDlg(AppContext& context, QWidget* parent = nullptr);
  ~CLogonAccountsDlg() override;

  int AdministratorCount() const { return m_administrators; }

private:
  void Fill();
  void Add();
  void Edit(QTreeWidgetItem* item);
  void Remove();
  CLogonAccount* AccountOf(QTreeWidgetItem* item) const;

  AppContext& m_context;
  QTreeWidget* m_list;
  CBitmapButtonEx* m_add;
  CBitmapButtonEx* m_remove;
  std::vector<std::unique_ptr<CLogonAccount>> m_accounts;  // one per row
  int m_administrators = 0;
  QList<QPixmap> m_images;  // the list's account images
};

}  // namespace quarn::shell
