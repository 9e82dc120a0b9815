// The error model of the program's threads, and of the message server's.
//
// The code does not catch: it reports expected failures by its return
// values. What is thrown anyway (std::bad_alloc, a thread that cannot be
// started) unwinds to the one catch (...) at the entry of its thread's step,
// which names it with CurrentFailureText, reports it and goes on:
// - the link loop (cl::Run), the coordinator loop (datab::Run) and the probe
//   thread (pingc::Run): logged (data.log through the link's log sink where
//   there is one, else stderr); the thread goes on with its next step;
// - the main thread's hand-off that runs the workers' procedures and the
//   window's timer work (MainThreadCall::Run): logged; the next call runs;
// - the video worker (gst-worker): written to stderr; the next job runs;
// - a range export (range-export): the export ends as failed with the text
//   in its reason, its temporary file removed;
// - the archive time line's duration reader (timeline-scan): written to
//   stderr; that file's duration stays unknown, the next one is read;
// - a camera's own RTSP receiver (rtsp-tcp): the connection ends as a failure
//   of the stream, reported to its session, which connects again;
// - the message server's accept, workstation and control threads: written to
//   stderr; the connection at hand is closed, the server goes on.
// Whatever must be undone on the way up (a lock, a table left editing, a
// socket) is undone by a destructor, so no frame in between needs a catch of
// its own.
#pragma once

#include <string>

namespace korvel {

// What the exception being handled says (its what(), or "unknown exception"
// when it is not a std::exception). REQUIRES: called inside a catch block.
std::string CurrentFailureText();

}  // namespace korvel
