#include "msgserver/control_handler.h"

#include <nlohmann/json.hpp>

#include "msgserver/console_assets.h"
#include "msgserver/control_access.h"
#include "msgserver/control_api.h"

namespace korvel::msgserver {
namespace {

HttpResponse Refusal(int status, const std::string& text) {
  HttpResponse r(status, nlohmann::json{{"error", text}}.dump() + "\n");
  if (status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

HttpResponse Serve(MessageServer& server, const HttpRequest& r) {
  if (r.method == "GET" || r.method == "HEAD") {
    if (const ConsoleAsset* asset = FindConsoleAsset(r.path)) {
      HttpResponse page(200, std::string(asset->bytes), asset->content_type);
      page.headers.emplace_back("Cache-Control", "no-cache");
      page.headers.emplace_back("X-Content-Type-Options", "nosniff");
      return page;
    }
  }
  return HandleControlRequest(server, r);
}

}  // namespace

HttpServer::Handler MakeControlHandler(MessageServer& server, std::string token) {
  return [&server, token = std::move(token)](const HttpRequest& r) -> HttpResponse {
    switch (CheckAccess(r, token)) {
      case Access::kAllowed:
        return Serve(server, r);
      case Access::kForeignOrigin:
        return Refusal(403, "requests come from this server's own page and address only");
      case Access::kNoToken:
        return Refusal(401,
                       "this control interface needs its token: \"Authorization: Bearer TOKEN\", "
                       "or open the console once as /?token=TOKEN");
      case Access::kAllowedByQuery:
        break;
    }
    // The token came in the address: it goes into a cookie, and the page
    // is opened again without it, so that it stays out of the history.
    const std::string cookie =
        std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    HttpResponse reply;
    if (r.method == "GET" && FindConsoleAsset(r.path) != nullptr) {
      reply = HttpResponse(303, "", "text/plain");
      reply.headers.emplace_back("Location", r.path);
    } else {
      reply = Serve(server, r);
    }
    reply.headers.emplace_back("Set-Cookie", cookie);
    return reply;
  };
}

}  // namespace korvel::msgserver
