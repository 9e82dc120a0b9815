// A TCP connect with a bounded wait that another thread can cut short.
//
// The connect is non-blocking; the wait for it is polled in slices of at
// most 50 ms, and between slices `stop` is read, so a thread that is being
// shut down leaves a connect within about 50 ms instead of waiting out the
// whole timeout; a wake descriptor (an eventfd, a pipe's end), when given,
// ends the wait at once when it becomes readable. On success the socket is
// back in blocking mode unless asked to stay non-blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "link/wire/tcp_socket.h"

namespace korvel {

struct ConnectTarget {
  std::string host;
  int32_t port = 0;
};

enum class HostLookup {
  kDottedOnly,  // dotted-decimal IPv4 only (the link: no name lookup)
  kAllowNames,  // a name is looked up as IPv4 too (the camera probe)
  kAnyFamily,   // IPv4 or IPv6, address or name; each address found is tried
                // in turn, each with the whole timeout (a camera's stream)
};

struct ConnectOptions {
  HostLookup lookup = HostLookup::kDottedOnly;
  const std::atomic<bool>* stop = nullptr;  // true ends the wait (read every 50 ms)
  int wake_fd = -1;                         // readable ends the wait at once
  bool non_blocking = false;                // the socket is returned non-blocking
};

// Why a connect gave no socket.
struct ConnectFailure {
  bool unknown_host = false;  // the host cannot be read or has no address
  int error = 0;              // errno of the last attempt; ETIMEDOUT at the end of a wait
};

// Connects to host:port within timeout_ms. An invalid Socket when the port
// is outside 1..65535 (no connect is tried), the host cannot be read, the
// connect fails, the wait ends, or `stop` (when given) becomes true.
Socket ConnectStoppable(const ConnectTarget& target, int timeout_ms, HostLookup lookup,
                        const std::atomic<bool>* stop);

// The same with every option; *failure (when given) says why there is no
// socket.
Socket ConnectStoppable(const ConnectTarget& target, int timeout_ms, const ConnectOptions& options,
                        ConnectFailure* failure = nullptr);

}  // namespace korvel
