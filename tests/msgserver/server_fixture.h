// What the message server's tests start a server from: the demo seed and a
// quiet server on a free port over a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "msgserver/message_server.h"
#include "msgserver/seed_file.h"

namespace korvel::msgserver::testing {

// The demo seed's tables and settings.
inline SeedData DemoSeed() {
  SeedData seed;
  std::string error;
  EXPECT_TRUE(LoadSeedFile(KORVEL_MSGSERVER_DEMO_SEED, &seed, &error)) << error;
  return seed;
}

// A quiet server on a free port, its archives in `data_folder`.
inline ServerOptions QuietServerOptions(const std::string& data_folder) {
  ServerOptions o;
  o.port = 0;
  o.data_folder = data_folder;
  o.verbosity = 0;
  return o;
}

// A quiet server over `seed`, started; null (with `error`) when it did not start.
inline std::unique_ptr<MessageServer> StartQuietServer(const std::string& data_folder,
                                                       SeedData seed, std::string* error) {
  auto server = std::make_unique<MessageServer>(QuietServerOptions(data_folder), std::move(seed));
  if (!server->Start(error)) return nullptr;
  return server;
}

}  // namespace korvel::msgserver::testing
