// Driving a dialog as an operator: named controls, typing, clicking, and the next modal
// dialog scripted before the action that opens it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

// Runs `drive` on the next modal dialog once it is shown (call before the action that opens it,
// which may open it at once or after work of its own); fails when none shows within 30 s.
inline void WhenModal(std::function<void(QWidget*)> drive)
{
  auto* poll = new QTimer(QCoreApplication::instance());
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, drive] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && waited->elapsed() < 30000)
      return;
    poll->deleteLater();
    poll->stop();
    ASSERT_NE(modal, nullptr);
    drive(modal);
  });
  poll->start(0);
}

}  // namespace quarn::test
