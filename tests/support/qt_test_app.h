// The one QApplication of a test binary.
#pragma once

#include <QApplication>

namespace korvel {

// Makes the QApplication on first use and returns it (or the one that
// already exists). Unless QT_QPA_PLATFORM names a platform, it runs on the
// offscreen one. Never destroyed: a static QApplication would be torn down
// after Qt's own statics at exit. Thread: the test's main thread.
QApplication* EnsureQtApp();

}  // namespace korvel
