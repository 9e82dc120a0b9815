/*
 * Resolves a host and port to socket addresses and tries them in turn with a non-blocking connect,
 * whose wait a stop flag or a wake descriptor can cut short. ConnectStoppable checks the port,
 * gets the address list from Resolve and calls ConnectOne for each address until one gives a
 * socket. Each attempt's errno goes into ConnectFailure. ConnectOne waits for writability in
 * slices against a deadline, asks Stopped before every slice, then reads SO_ERROR and puts
 * blocking mode back unless non_blocking is set. Stopped only polls the wake descriptor and never
 * reads it, so once it is readable it also ends every later wait.
 */
#include "link/session/stoppable_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/tick.h"

namespace korvel {
namespace {

// Bounds how long a set stop flag can go unseen; the wake descriptor is polled alongside the
// socket and needs no slice.
constexpr int kSliceMs = 50;

// Skips F_SETFL when the flag already has the wanted state; false on either fcntl failure, with
// errno left for the caller.
bool SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

// The addresses to try for `target`, in the resolver's order.
std::vector<sockaddr_storage> Resolve(const ConnectTarget& target, HostLookup lookup) {
  std::vector<sockaddr_storage> found;
  const uint16_t port = static_cast<uint16_t>(target.port);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  // A dotted IPv4 text is taken as is in every lookup mode, with no resolver call, and gives
  // exactly one address.
  if (::inet_pton(AF_INET, target.host.c_str(), &v4.sin_addr) == 1) {
    std::memcpy(&found.emplace_back(), &v4, sizeof v4);
    return found;
  }
  // kDottedOnly ends here; an empty host gives no address, which ConnectStoppable reports as
  // unknown_host.
  if (lookup == HostLookup::kDottedOnly || target.host.empty()) return found;
  addrinfo hints{};
  hints.ai_family = lookup == HostLookup::kAnyFamily ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &list) != 0) return found;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Oversized or non-IP entries are skipped, so the memcpy below never writes past the
    // sockaddr_storage.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    std::memcpy(&found.emplace_back(), a->ai_addr, a->ai_addrlen);
    // The link and the probe try one IPv4 address, as before.
    if (lookup != HostLookup::kAnyFamily) break;
  }
  ::freeaddrinfo(list);
  return found;
}

// The flag is read first; the wake descriptor is polled with timeout 0, so this check never
// blocks.
bool Stopped(const ConnectOptions& options) {
  if (options.stop != nullptr && options.stop->load()) return true;
  if (options.wake_fd < 0) return false;
  pollfd p{options.wake_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// One address; *error receives the errno of a failure.
Socket ConnectOne(const sockaddr_storage& address, int timeout_ms, const ConnectOptions& options,
                  int* error) {
  // Any family but AF_INET6 gets the IPv4 length; Resolve keeps only those two families.
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  Socket s(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s || !SetNonBlocking(s.fd(), true)) {
    *error = errno;
    return Socket();
  }
  // An immediate success skips the wait and goes straight to the blocking-mode step.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // An interrupted connect keeps going in the background, so EINTR is waited on like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
      *error = errno;
      return Socket();
    }
    // A negative timeout counts as 0, so the first pass reports ETIMEDOUT unless already stopped.
    // With 120 ms the polls wait at most 50, 50, then 20.
    const int64_t deadline = SteadyMs() + std::max(timeout_ms, 0);
    while (true) {
      if (Stopped(options)) {
        *error = ECANCELED;
        return Socket();
      }
      const int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        *error = ETIMEDOUT;
        return Socket();
      }
      pollfd p[2] = {{s.fd(), POLLOUT, 0}, {options.wake_fd, POLLIN, 0}};
      // With no wake descriptor only the socket entry is passed to poll.
      const int rc = ::poll(p, options.wake_fd >= 0 ? 2 : 1,
                            static_cast<int>(std::min<int64_t>(left, kSliceMs)));
      // After a signal the loop repeats, and the time left is computed again from the fixed
      // deadline.
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        *error = errno;
        return Socket();
      }
      // Any event on the socket (writable, error, hangup) ends the wait; a wake-only return loops
      // back, where Stopped sees it.
      if (rc > 0 && p[0].revents != 0) break;
    }
    // A refused connect also reports writable; SO_ERROR tells.
    int so_error = 0;
    socklen_t len = sizeof(so_error);
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
      *error = so_error != 0 ? so_error : errno;
      return Socket();
    }
  }
  if (!options.non_blocking && !SetNonBlocking(s.fd(), false)) {
    *error = errno;
    return Socket();
  }
  return s;
}

}  // namespace

// Offers only lookup and stop: no wake descriptor, a blocking socket, no failure detail.
Socket ConnectStoppable(const ConnectTarget& target, int timeout_ms, HostLookup lookup,
                        const std::atomic<bool>* stop) {
  ConnectOptions options;
  options.lookup = lookup;
  options.stop = stop;
  return ConnectStoppable(target, timeout_ms, options);
}

Socket ConnectStoppable(const ConnectTarget& target, int timeout_ms, const ConnectOptions& options,
                        ConnectFailure* failure) {
  ConnectFailure why;
  Socket s;
  // The port is checked first, so port 0 or 70000 gets EINVAL without any name lookup.
  if (target.port < 1 || target.port > 65535) {
    why.error = EINVAL;
  } else if (const std::vector<sockaddr_storage> addresses = Resolve(target, options.lookup);
             addresses.empty()) {
    why.unknown_host = true;
  } else {
    why.error = ECONNREFUSED;
    // Each address gets the whole timeout, so three unreachable addresses can take three timeouts;
    // why.error keeps the last attempt's errno.
    for (const sockaddr_storage& address : addresses) {
      if (Stopped(options)) {
        why.error = ECANCELED;
        break;
      }
      s = ConnectOne(address, timeout_ms, options, &why.error);
      if (s) break;
    }
  }
  // A success writes an empty ConnectFailure, so an earlier address's error is not reported.
  if (failure != nullptr) *failure = s ? ConnectFailure{} : why;
  return s;
}

}  // namespace korvel
