// The error model of the program's threads.
//
// The code does not catch: it reports expected failures by its return
// values. What is thrown anyway (std::bad_alloc, a thread that cannot be
// started) unwinds to the one catch at the entry of its thread: the link
// loop (cl::Run), the coordinator loop (datab::Run), the probe thread
// (pingc::Run), and on the main thread the hand-off that runs the workers'
// procedures and the window's timer work (MainThreadCall::Run). There the
// failure is logged (data.log through the link's log sink where there is
// one, else stderr) and the thread goes on with its next step. Whatever must
// be undone on the way up (a lock, a table left editing) is undone by a
// destructor, so no frame in between needs a catch of its own.
#pragma once

#include <string>

namespace korvel {

// What the exception being handled says (its what(), or "unknown exception"
// when it is not a std::exception). REQUIRES: called inside a catch block.
std::string CurrentFailureText();

}  // namespace korvel
