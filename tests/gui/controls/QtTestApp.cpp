// One QApplication for the whole test binary, on the offscreen platform with the C locale.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

class QtTestApp : public ::testing::Environment {
public:
  void SetUp() override
  {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    static int argc = 1;
    static char name[] = "test_gui_controls";
    static char* argv[] = {name, nullptr};
    m_app = new QApplication(argc, argv);
  }
  void TearDown() override
  {
    delete m_app;
    m_app = nullptr;
  }

private:
  QApplication* m_app = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtTestApp);

}  // namespace
