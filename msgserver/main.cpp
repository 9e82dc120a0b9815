// msgserver: the replacement message server for Korvel workstations.
//
// Threads: the main thread parses the command line, starts the server and
// the control interface, then waits for SIGINT or SIGTERM and stops both.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "msgserver/command_line.h"
#include "msgserver/control_handler.h"
#include "msgserver/message_server.h"
#include "msgserver/seed_file.h"
#include "msgserver/table_startup.h"

namespace {

// The tables the program relies on, without records.
nlohmann::json MinimalSeed() {
  // Used only when no seed path is given. It describes two tables, "video" and "videor", by field
  // name, kind and text width, with no records.
  return nlohmann::json::parse(R"({"tables": [
    {"name": "video", "fields": [
      {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
      {"name": "n_obj", "kind": 1}, {"name": "name", "kind": 2, "width": 65},
      {"name": "ip", "kind": 2, "width": 33}, {"name": "port", "kind": 1},
      {"name": "url", "kind": 2, "width": 256},
      {"name": "lasttime", "kind": 9}, {"name": "ltime", "kind": 9}]},
    {"name": "videor", "fields": [
      {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
      {"name": "n_obj", "kind": 1}, {"name": "url", "kind": 2, "width": 256},
      {"name": "name", "kind": 2, "width": 65}, {"name": "mesto", "kind": 1},
      {"name": "nameobj", "kind": 2, "width": 129}]}]})");
}

}  // namespace

int main(int argc, char** argv) {
  korvel::msgserver::CommandLine line;
  // A status of zero or more is the exit code to return at once. A negative one means the program
  // goes on with `line` filled in.
  const int status = korvel::msgserver::ParseCommandLine(argc, argv, &line, std::cout, std::cerr);
  if (status >= 0) return status;
  korvel::msgserver::ServerOptions& options = line.options;
  std::string error;
  korvel::msgserver::HttpServerOptions control_options;
  // Fills control_options from the command line before anything else is opened. A failure here
  // exits with 2, while every later failure exits with 1.
  if (!korvel::msgserver::PrepareControlAccess(&line, &control_options, &error)) {
    std::cerr << "msgserver: " << error << "\n";
    return 2;
  }

  // The seed is read only while the database is empty.
  auto load_seed = [&line](korvel::msgserver::SeedData* seed, std::string* e) {
    // OpenTables calls this to obtain the seed. An empty seed_path means the built-in minimal
    // tables go through ParseSeed; otherwise the named file is loaded.
    return line.seed_path.empty() ? korvel::msgserver::ParseSeed(MinimalSeed(), seed, e)
                                  : korvel::msgserver::LoadSeedFile(line.seed_path, seed, e);
  };
  // The folder is made before OpenTables because the table store path is built from it.
  if (!korvel::msgserver::MakeFolder(options.data_folder, "the data folder", &error)) {
    std::cerr << "msgserver: " << error << "\n";
    return 1;
  }
  korvel::msgserver::StartingTables start;
  if (!korvel::msgserver::OpenTables(
          korvel::msgserver::TableStorePath(line.db_path, options.data_folder), load_seed,
          std::cerr, &start, &error)) {
    std::cerr << "msgserver: " << error << "\n";
    return 1;
  }

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before MessageServer or HttpServer start any thread, so SIGINT and SIGTERM reach only
  // the sigwait below. Ignoring SIGPIPE makes a write to a closed socket fail with an error rather
  // than end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // start's tables and store are moved into the server; start is not used after this.
  korvel::msgserver::MessageServer server(options, std::move(start.tables), std::move(start.store));
  if (!server.Start(&error)) {
    std::cerr << "msgserver: " << error << "\n";
    return 1;
  }
  // control is declared after server, so it is destroyed first. It is built even when the control
  // port is negative and it is never started.
  korvel::msgserver::HttpServer control(
      korvel::msgserver::MakeControlHandler(server, line.control_token), control_options);
  // A negative control port leaves the control interface off.
  if (line.control_port >= 0) {
    if (!control.Start(line.control_address, static_cast<uint16_t>(line.control_port), &error)) {
      std::cerr << "msgserver: control interface: " << error << "\n";
      return 1;
    }
    // control.port() is printed rather than line.control_port, so the address shown is the one
    // actually bound.
    std::cerr << "msgserver: control interface on " << (control_options.tls ? "https" : "http")
              << "://" << line.control_address << ":" << control.port() << "/status\n";
  }
  int sig = 0;
  // The main thread sleeps here until SIGINT or SIGTERM arrives.
  sigwait(&signals, &sig);
  std::cerr << "msgserver: " << strsignal(sig) << ", stopping\n";
  // The control interface is stopped before the message server, so no control request is still
  // running against a server that is shutting down.
  control.Stop();
  server.Stop();
  return 0;
}
