// The field of a reader's bus address: up to three digits typed freely (the dialog or page
// checks them), while its arrows stay within the addresses a reader can have, 0 to 255.
#pragma once

#include <QSpinBox>

class CAddressBox : public QSpinBox {
  Q_OBJECT
public:
  static constexpr int kMaxAddress = 255;

  explicit CAddressBox(QWidget* parent = nullptr);
  void stepBy(int steps) override;

protected:
  StepEnabled stepEnabled() const override;
};
