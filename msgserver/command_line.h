// msgserver's command line: its options (getopt_long), and the checks of the
// control interface's access options made before anything starts.
#pragma once

#include <string>

#include "msgserver/http_server.h"
#include "msgserver/message_server.h"

namespace korvel::msgserver {

struct CommandLine {
  ServerOptions options;
  std::string seed_path;
  std::string db_path;
  std::string control_address = "127.0.0.1";
  int control_port = 12544;
  std::string control_token;
  std::string control_token_file;
  std::string control_tls_cert;
  std::string control_tls_key;
  bool control_insecure = false;
};

// The usage text of --help.
extern const char* const kUsage;

// Reads argv into `line`. Returns -1 to go on, or the exit status: 0 after
// --help or --version (printed to `out`), 2 after a bad command line (said
// on `err` with the usage).
int ParseCommandLine(int argc, char** argv, CommandLine* line, std::ostream& out,
                     std::ostream& err);

// The control interface's token and TLS as the command line asks, read and
// checked: false with `error` when the interface must not start that way
// (a token file that cannot be read, a weak token, a non-loopback address
// without a token, or without TLS and --control-insecure, a bad
// certificate or key).
bool PrepareControlAccess(CommandLine* line, HttpServerOptions* control, std::string* error);

}  // namespace korvel::msgserver
