#include "fakecam/rtsp_camera.h"

#include <string>
#include <utility>

#include "fakecam/clip_feeder.h"
#include "fakecam/launch.h"

namespace korvel::fakecam {
namespace {

// The role a camera's credentials carry; its factory lets that role in.
constexpr char kViewerRole[] = "viewer";

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
  return GST_RTSP_FILTER_REMOVE;
}

GstRTSPLowerTrans Protocols(Transport transport) {
  switch (transport) {
    case Transport::kUdp:
      return GST_RTSP_LOWER_TRANS_UDP;
    case Transport::kTcp:
      return GST_RTSP_LOWER_TRANS_TCP;
    case Transport::kAny:
      break;
  }
  return GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_UDP_MCAST |
                           GST_RTSP_LOWER_TRANS_TCP);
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

RtspCamera::RtspCamera(CameraOptions options) : options_(std::move(options)) {}

RtspCamera::~RtspCamera() { Refuse(); }

void RtspCamera::OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self) {
  const auto* camera = static_cast<const RtspCamera*>(self);
  GstElement* bin = gst_rtsp_media_get_element(media);
  if (bin == nullptr) return;
  // Texts are given as properties, never as part of the description.
  if (GstElement* overlay = gst_bin_get_by_name(GST_BIN(bin), kNameOverlay)) {
    g_object_set(overlay, "text", camera->options_.name.c_str(), nullptr);
    gst_object_unref(overlay);
  }
  if (GstElement* source = gst_bin_get_by_name(GST_BIN(bin), kClipSource)) {
    FeedClip(source, camera->clip_);
    gst_object_unref(source);
  }
  gst_object_unref(bin);
}

void RtspCamera::NewFactory(const std::string& description) {
  // A fresh factory per start: a shared factory keeps its media, and a
  // camera started again must not hand out the stream it dropped.
  factory_.Reset(gst_rtsp_media_factory_new());
  gst_rtsp_media_factory_set_launch(factory_.get(), description.c_str());
  // One encoder (or file reader) per camera, however many clients watch it.
  gst_rtsp_media_factory_set_shared(factory_.get(), TRUE);
  gst_rtsp_media_factory_set_protocols(factory_.get(), Protocols(options_.transport));
  if (options_.auth != Auth::kNone) {
    gst_rtsp_media_factory_add_role(factory_.get(), kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
  }
  g_signal_connect(factory_.get(), "media-configure", G_CALLBACK(OnMediaConfigure), this);
}

std::string RtspCamera::Url() const {
  std::string credentials;
  if (options_.auth != Auth::kNone) {
    gchar* user = g_uri_escape_string(options_.user.c_str(),
                                      G_URI_RESERVED_CHARS_SUBCOMPONENT_DELIMITERS, FALSE);
    credentials = std::string(user) + ":***@";
    g_free(user);
  }
  return "rtsp://" + credentials + options_.address + ":" + std::to_string(options_.port) +
         options_.mount;
}

const char* RtspCamera::StateName() const {
  if (!server_) return "refusing";
  return mounted_ ? "running" : "stopped";
}

bool RtspCamera::Listen(std::string* error) {
  if (server_) return true;
  GObjectRef<GstRTSPServer> server(gst_rtsp_server_new());
  gst_rtsp_server_set_address(server.get(), options_.address.c_str());
  gst_rtsp_server_set_service(server.get(), std::to_string(options_.port).c_str());
  if (options_.auth != Auth::kNone) RequireCredentials(server.get(), options_);
  GError* gerror = nullptr;
  GSource* source = gst_rtsp_server_create_source(server.get(), nullptr, &gerror);
  if (source == nullptr) {
    *error = gerror != nullptr ? gerror->message : "cannot listen";
    g_clear_error(&gerror);
    return false;
  }
  source_id_ = g_source_attach(source, nullptr);
  g_source_unref(source);  // the main context holds it now
  server_ = std::move(server);
  return true;
}

bool RtspCamera::Start(std::string* error) {
  if (!options_.file.empty() && !clip_) {
    clip_ = LoadClip(options_.file, error);
    if (!clip_) return false;
  }
  error->clear();
  const std::string description =
      LaunchDescription(options_, clip_ ? clip_->codec : std::string(), error);
  if (description.empty()) return false;
  if (!Listen(error)) return false;
  if (!mounted_) {
    NewFactory(description);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_.get());
    g_object_ref(factory_.get());  // add_factory takes a reference
    gst_rtsp_mount_points_add_factory(mounts, options_.mount.c_str(), factory_.get());
    g_object_unref(mounts);
    mounted_ = true;
  }
  return true;
}

void RtspCamera::DropClients() {
  if (server_) gst_rtsp_server_client_filter(server_.get(), RemoveClient, nullptr);
}

void RtspCamera::Stop() {
  if (server_ && mounted_) {
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_.get());
    gst_rtsp_mount_points_remove_factory(mounts, options_.mount.c_str());
    g_object_unref(mounts);
  }
  mounted_ = false;
  DropClients();
}

void RtspCamera::Refuse() {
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
