// The whole control port: access (control_access.h), the console page at
// "/" with its files under "/console/", and the JSON requests
// (control_api.h).
#pragma once

#include <string>

#include "msgserver/http_server.h"
#include "msgserver/message_server.h"

namespace korvel::msgserver {

// A handler for HttpServer serving `server`; `token` empty lets every
// local request in (see control_access.h). `server` outlives the handler.
HttpServer::Handler MakeControlHandler(MessageServer& server, std::string token);

}  // namespace korvel::msgserver
