/*
 * Runs one GStreamer RTSP server on the camera's port, with a main mount and, when a second mount
 * is set, a second RtspMount on the same server. The state shows through server_ and the mounts:
 * no server is "refusing", a server with the main mount unmounted is "stopped", and otherwise
 * "running". Start prepares both streams, then Listen creates the server and attaches its source
 * to the default main context, then both are mounted. Stop unmounts and drops clients but keeps
 * the port open; Refuse also destroys the source and the server, and the destructor refuses.
 */
#include "fakecam/rtsp_camera.h"

#include <string>
#include <utility>

namespace korvel::fakecam {
namespace {

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
  return GST_RTSP_FILTER_REMOVE;
}

// The server asks for the camera's credentials, with Basic or Digest only;
// a request without them, or with wrong ones, is answered 401.
void RequireCredentials(GstRTSPServer* server, const CameraOptions& options) {
  GObjectRef<GstRTSPAuth> auth(gst_rtsp_auth_new());
  GstRTSPToken* token =
      gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr);
  if (options.auth == Auth::kBasic) {
    gchar* basic = gst_rtsp_auth_make_basic(options.user.c_str(), options.password.c_str());
    gst_rtsp_auth_add_basic(auth.get(), basic, token);
    g_free(basic);
    gst_rtsp_auth_set_supported_methods(auth.get(), GST_RTSP_AUTH_BASIC);
  } else {
    gst_rtsp_auth_add_digest(auth.get(), options.user.c_str(), options.password.c_str(), token);
    gst_rtsp_auth_set_supported_methods(auth.get(), GST_RTSP_AUTH_DIGEST);
  }
  gst_rtsp_token_unref(token);
  gst_rtsp_server_set_auth(server, auth.get());
}

}  // namespace

RtspCamera::RtspCamera(CameraOptions options) : options_(std::move(options)), main_(options_) {
  // The second stream exists only when a second mount is set. Otherwise sub_ stays null and every
  // second-stream method acts as "no second stream".
  if (!options_.sub_mount.empty()) sub_ = std::make_unique<RtspMount>(SubStreamOptions(options_));
}

RtspCamera::~RtspCamera() { Refuse(); }

std::string RtspCamera::UrlOf(const std::string& mount) const {
  std::string credentials;
  if (options_.auth != Auth::kNone) {
    gchar* user = g_uri_escape_string(options_.user.c_str(),
                                      G_URI_RESERVED_CHARS_SUBCOMPONENT_DELIMITERS, FALSE);
    credentials = std::string(user) + ":***@";
    g_free(user);
  }
  return "rtsp://" + credentials + options_.address + ":" + std::to_string(options_.port) + mount;
}

std::string RtspCamera::Url() const { return UrlOf(options_.mount); }

std::string RtspCamera::SubStreamUrl() const { return sub_ ? UrlOf(options_.sub_mount) : ""; }

const char* RtspCamera::StateName() const {
  if (!server_) return "refusing";
  return main_.Mounted() ? "running" : "stopped";
}

const char* RtspCamera::SubStreamStateName() const {
  if (!server_) return "refusing";
  return sub_ && sub_->Mounted() ? "running" : "stopped";
}

bool RtspCamera::Listen(std::string* error) {
  // Listen runs only once per open port, so Start on a stopped camera just mounts again.
  if (server_) return true;
  GObjectRef<GstRTSPServer> server(gst_rtsp_server_new());
  gst_rtsp_server_set_address(server.get(), options_.address.c_str());
  gst_rtsp_server_set_service(server.get(), std::to_string(options_.port).c_str());
  if (options_.auth != Auth::kNone) RequireCredentials(server.get(), options_);
  GError* gerror = nullptr;
  // Creating the source binds the listening socket. A port already in use fails here with
  // GStreamer's message.
  GSource* source = gst_rtsp_server_create_source(server.get(), nullptr, &gerror);
  if (source == nullptr) {
    *error = gerror != nullptr ? gerror->message : "cannot listen";
    g_clear_error(&gerror);
    return false;
  }
  source_id_ = g_source_attach(source, nullptr);
  g_source_unref(source);  // the main context holds it now
  // server_ is set only on success, so a failed Listen leaves the camera refusing.
  server_ = std::move(server);
  return true;
}

// Both streams' files and descriptions, before the port opens, so that a
// camera that cannot serve one of them stays as it was.
bool RtspCamera::PrepareStreams(std::string* error) {
  if (!main_.Prepare(error)) return false;
  if (sub_ && !sub_->Prepare(error)) {
    *error = (options_.sub_file.empty() ? "sub: " : "subfile: ") + *error;
    return false;
  }
  return true;
}

bool RtspCamera::Start(std::string* error) {
  // Prepare runs before Listen. A stream that cannot be prepared leaves the port as it was, open
  // or closed.
  if (!PrepareStreams(error) || !Listen(error)) return false;
  main_.Mount(server_.get());
  if (sub_) sub_->Mount(server_.get());
  return true;
}

bool RtspCamera::StartSubStream(std::string* error) {
  if (!sub_) {
    *error = "no second stream";
    return false;
  }
  if (!server_) {
    *error = "its port is closed";
    return false;
  }
  // Both streams are prepared here, not only the second one, so a failing main stream also blocks
  // this start.
  if (!PrepareStreams(error)) return false;
  sub_->Mount(server_.get());
  return true;
}

void RtspCamera::StopSubStream() {
  if (sub_ && server_) sub_->Unmount(server_.get());
}

void RtspCamera::DropClients() {
  // RemoveClient removes every client, including those that have not set up a stream yet.
  if (server_) gst_rtsp_server_client_filter(server_.get(), RemoveClient, nullptr);
}

void RtspCamera::Stop() {
  if (server_) {
    main_.Unmount(server_.get());
    if (sub_) sub_->Unmount(server_.get());
  }
  // Also those that have not set up a stream yet.
  DropClients();
}

void RtspCamera::Refuse() {
  // Stop runs first, so clients are dropped before the port closes. The source is looked up by id
  // because it may no longer be in the context, and source_id_ is cleared either way.
  Stop();
  if (source_id_ != 0) {
    // Destroying the source releases the listening socket, which closes it.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, source_id_)) {
      g_source_destroy(source);
    }
    source_id_ = 0;
  }
  server_.Reset();
}

}  // namespace korvel::fakecam
