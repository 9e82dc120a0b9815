/*
 * Turns msgserver's command line into a CommandLine with getopt_long, and then checks the control
 * interface settings. ParseCommandLine returns 0 after printing the help or the version, 2 after
 * printing an error, and -1 when the server should go on to run. PrepareControlAccess comes after
 * a -1: it reads the token file into control_token, checks the token, what a non-loopback control
 * address needs, and the TLS pair, and then loads the TLS context. Later options overwrite earlier
 * ones, so with both -q and -v the last one decides the verbosity.
 */
#include "msgserver/command_line.h"

#include <getopt.h>

#include <cstdlib>
#include <ostream>

#include "msgserver/control_access.h"
#include "msgserver/tls_context.h"
#include "platform/version_text.h"

namespace korvel::msgserver {

// Printed to `out` for -h, and after the message for a missing value, an unknown option or a stray
// argument.
const char* const kUsage = R"(usage: msgserver [options]

  --seed FILE            tables and settings block to start with (JSON); without
                         it the server offers empty "video" and "videor" tables
  --data DIR             folder of the camera event archives (default
                         msgserver-data; created when missing)
  --db FILE              the tables' database (default DIR/tables.sqlite); the
                         seed fills it only while it is empty
  --address A            address for workstations (default 127.0.0.1)
  --port P               port for workstations (default 12543; 0 picks one)
  --control-address A    address of the HTTP control interface (default
                         127.0.0.1)
  --control-port P       its port (default 12544; 0 picks one; -1 turns it off)
  --control-token T      a token every control request must carry (as
                         "Authorization: Bearer T", or for the console page
                         once as /?token=T); needed on a non-loopback address
  --control-token-file F the token read from a file (for service units)
  --control-tls-cert F   serve the control interface and console over HTTPS
                         with this PEM certificate (chain)...
  --control-tls-key F    ...and its PEM private key
  --control-insecure     allow plain HTTP on a non-loopback --control-address
                         (otherwise refused: give the two TLS options)
  --compress MODE        replies compressed: never, always, or mirror (as the
                         workstation's last frame; default)
  -q, --quiet            log connections and errors only
  -v, --verbose          log every frame, empty polls too
  -h, --help             this text
  --version              the version
)";

namespace {

// Long options without a short form take codes from here.
enum Option : int {
  // Starting at 256 keeps these codes above every char value, so they cannot clash with the 'q',
  // 'v' and 'h' that getopt_long returns for the short options.
  kSeed = 256,
  kData,
  kDb,
  kAddress,
  kPort,
  kControlAddress,
  kControlPort,
  kControlToken,
  kControlTokenFile,
  kControlTlsCert,
  kControlTlsKey,
  kControlInsecure,
  kCompress,
  kVersion,
};

// The long forms of -q, -v and -h return the same char as their short forms, so one switch case
// handles both spellings; the all-zero entry ends the table, as getopt_long requires.
const option kOptions[] = {
    {"seed", required_argument, nullptr, kSeed},
    {"data", required_argument, nullptr, kData},
    {"db", required_argument, nullptr, kDb},
    {"address", required_argument, nullptr, kAddress},
    {"port", required_argument, nullptr, kPort},
    {"control-address", required_argument, nullptr, kControlAddress},
    {"control-port", required_argument, nullptr, kControlPort},
    {"control-token", required_argument, nullptr, kControlToken},
    {"control-token-file", required_argument, nullptr, kControlTokenFile},
    {"control-tls-cert", required_argument, nullptr, kControlTlsCert},
    {"control-tls-key", required_argument, nullptr, kControlTlsKey},
    {"control-insecure", no_argument, nullptr, kControlInsecure},
    {"compress", required_argument, nullptr, kCompress},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Accepts only a whole base-10 number from lo to 65535: "" fails the first test, "12x" leaves end
// on 'x', and "70000" or an overflowing value clamped by strtol is above 65535. lo is 0 for --port
// (0 picks one) and -1 for --control-port (-1 turns it off).
bool ParsePort(const char* text, int lo, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < lo || v > 65535) return false;
  *out = static_cast<int>(v);
  return true;
}

// Only the exact lowercase words match; on failure *out is left as it was.
bool ParseCompress(const std::string& mode, CompressMode* out) {
  if (mode == "never") {
    *out = CompressMode::kNever;
  } else if (mode == "always") {
    *out = CompressMode::kAlways;
  } else if (mode == "mirror") {
    *out = CompressMode::kMirror;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine* line, std::ostream& out,
                     std::ostream& err) {
  optind = 0;  // a fresh scan (getopt's state is global)
  opterr = 0;  // the messages are ours
  for (;;) {
    // The leading ':' makes getopt_long return ':' for an option that lacks its value instead of
    // '?', so that case gets its own message apart from unknown options.
    const int c = getopt_long(argc, argv, ":qvh", kOptions, nullptr);
    if (c == -1) break;
    // Parsed into an int first and range-checked to 0..65535, so the later cast to uint16_t cannot
    // wrap.
    int port = 0;
    switch (c) {
      case 'h':
        out << kUsage;
        return 0;
      case kVersion:
        out << "msgserver " << ProgramVersionText() << "\n";
        return 0;
      case kSeed:
        line->seed_path = optarg;
        break;
      case kData:
        line->options.data_folder = optarg;
        break;
      case kDb:
        line->db_path = optarg;
        break;
      case kAddress:
        line->options.address = optarg;
        break;
      case kPort:
        if (!ParsePort(optarg, 0, &port)) {
          err << "msgserver: bad --port\n";
          return 2;
        }
        line->options.port = static_cast<uint16_t>(port);
        break;
      case kControlAddress:
        line->control_address = optarg;
        break;
      case kControlPort:
        // control_port is an int, so it is parsed in place, and -1 is allowed here.
        if (!ParsePort(optarg, -1, &line->control_port)) {
          err << "msgserver: bad --control-port\n";
          return 2;
        }
        break;
      case kControlToken:
        line->control_token = optarg;
        break;
      case kControlTokenFile:
        line->control_token_file = optarg;
        break;
      case kControlTlsCert:
        line->control_tls_cert = optarg;
        break;
      case kControlTlsKey:
        line->control_tls_key = optarg;
        break;
      case kControlInsecure:
        line->control_insecure = true;
        break;
      case kCompress:
        if (!ParseCompress(optarg, &line->options.compress)) {
          err << "msgserver: --compress takes never, always or mirror\n";
          return 2;
        }
        break;
      case 'q':
        line->options.verbosity = 0;
        break;
      case 'v':
        line->options.verbosity = 2;
        break;
      case ':':
        // argv[optind - 1] is the argument getopt_long has just used, here the option that lacks
        // its value.
        err << "msgserver: " << argv[optind - 1] << " needs a value\n" << kUsage;
        return 2;
      default:
        err << "msgserver: unknown option " << argv[optind - 1] << "\n" << kUsage;
        return 2;
    }
  }
  // Any argument left over after the options is refused in the same way as an unknown option.
  if (optind < argc) {
    err << "msgserver: unknown option " << argv[optind] << "\n" << kUsage;
    return 2;
  }
  // -1 is kept apart from the exit codes 0 and 2 and means: keep going and start the server.
  return -1;
}

// The order matters. The file token is read first, so it replaces --control-token before the
// checks below see it. A token is needed on a non-loopback address, and cert and key must come
// together. On a non-loopback address, plain HTTP needs --control-insecure. For example, a
// non-loopback address with a token but without TLS options or --control-insecure is refused.
bool PrepareControlAccess(CommandLine* line, HttpServerOptions* control, std::string* error) {
  if (!line->control_token_file.empty() &&
      !ReadTokenFile(line->control_token_file, &line->control_token, error)) {
    return false;
  }
  if (!line->control_token.empty() && !IsUsableToken(line->control_token)) {
    *error = "the control token needs 8 or more letters, digits or -._~+/=";
    return false;
  }
  const bool loopback = IsLoopbackAddress(line->control_address);
  if (line->control_token.empty() && !loopback) {
    *error = "--control-address " + line->control_address +
             " is not loopback: give --control-token or --control-token-file";
    return false;
  }
  // This refuses exactly one of the two being given: one empty and the other set.
  if (line->control_tls_cert.empty() != line->control_tls_key.empty()) {
    *error = "--control-tls-cert and --control-tls-key go together";
    return false;
  }
  if (line->control_tls_cert.empty() && !line->control_insecure && !loopback) {
    *error = "--control-address " + line->control_address +
             " is not loopback: serve it over HTTPS with --control-tls-cert and "
             "--control-tls-key, or give --control-insecure for plain HTTP";
    return false;
  }
  if (!line->control_tls_cert.empty()) {
    // The loaded context is tested as a boolean; if it fails to load, the whole preparation fails.
    control->tls = TlsContext::Load(line->control_tls_cert, line->control_tls_key, error);
    if (!control->tls) return false;
  }
  return true;
}

}  // namespace korvel::msgserver
