// CAboutDlg: the product name, the program's version, the OEM web address as a link, the
// notice text and a picture (the OEM's image file when it names a readable one).
#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string_view>

class QLabel;

namespace quarn::shell {

class AppContext;

class CAboutDlg : public QDialog {
  Q_OBJECT
public:
  explicit CAboutDlg(AppContext& context, QWidget* parent = nullptr);

  // Four unsigned numbers, each followed by one separator character ("2, 1, 0, 35"); nullopt
  // when the text does not hold them.
  static std::optional<std::array<unsigned, 4>> ParseVersion(std::u16string_view text);

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  QLabel* m_notice;
};

}  // namespace quarn::shell
