// The main-thread call: a worker thread has a procedure run on the GUI
// thread and waits until it has run (a blocking queued invocation). On the
// GUI thread itself the procedure runs at once.
//
// The GUI thread serves these calls in every event loop it runs: the main
// loop, modal dialogs, and the pump of the main window's destruction while
// it waits for the coordinator to end.
//
// It holds the main thread's catch (platform/thread_failure.h): a failure
// of a procedure run here is logged and goes no further, neither into the
// event loop nor to the waiting worker. The window runs its own timer work
// through it for the same reason.
//
// Threads: Run from any thread; the object lives on the GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace korvel {

class MainThreadCall : public QObject {
  Q_OBJECT

 public:
  // Receives the what() (UTF-8) of a failure caught here.
  using FailureLog = std::function<void(const std::string& what)>;

  // Without a FailureLog, failures are written to stderr.
  explicit MainThreadCall(QObject* parent = nullptr, FailureLog log = {})
      : QObject(parent), log_(std::move(log)) {}
  void Run(const std::function<void()>& work);

 private:
  void RunCaught(const std::function<void()>& work);

  FailureLog log_;
};

}  // namespace korvel
