// Driving a dialog as an operator: named controls, typing, clicking, and the next modal
// dialog scripted before the action that opens it.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace quarn::test {

template <class T>
T* Find(QWidget* parent, const char* name)
{
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

inline void Type(QWidget* dialog, const char* name, const QString& text)
{
  QLineEdit* edit = Find<QLineEdit>(dialog, name);
  edit->clear();
  QTest::keyClicks(edit, text);
}

inline void Click(QWidget* dialog, const char* name)
{
  QPushButton* button = Find<QPushButton>(dialog, name);
  ASSERT_TRUE(button->isEnabled()) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Runs `drive` on the next modal dialog once it is shown (call before the action that opens it).
inline void WhenModal(std::function<void(QWidget*)> drive)
{
  QTimer::singleShot(0, [drive] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    drive(modal);
  });
}

}  // namespace quarn::test
