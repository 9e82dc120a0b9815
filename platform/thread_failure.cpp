#include "platform/thread_failure.h"

#include <exception>

namespace korvel {

std::string CurrentFailureText() {
  // Rethrown only to read its type; the caller's catch still owns it.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace korvel
