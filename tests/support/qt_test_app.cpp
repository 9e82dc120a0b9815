/*
 * Hands tests one shared QApplication, reusing an existing one or building a lasting one on first
 * call.
 */
#include "tests/support/qt_test_app.h"

#include <QCoreApplication>

namespace korvel {

QApplication* EnsureQtApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps referring to argc and argv for its whole life, so both must outlive this
  // call.
  static int argc = 1;
  static char name[] = "korvel_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

}  // namespace korvel
