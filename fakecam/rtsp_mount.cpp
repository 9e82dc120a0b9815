/*
 * Serves one stream through a GStreamer RTSP media factory. Prepare reads the optional file and
 * builds the launch description once. Mount then makes a fresh shared factory from that
 * description, sets its transports and viewer role, hooks media-configure and registers it at the
 * mount. For each media the factory makes, OnMediaConfigure sets the overlay text and feeds the
 * clip. Unmount removes the factory and drops the clients whose sessions were set up at exactly
 * this mount; Mount must follow a successful Prepare, since it uses description_ as it stands.
 */
#include "fakecam/rtsp_mount.h"

#include <cstring>
#include <utility>

#include "fakecam/clip_feeder.h"
#include "fakecam/launch.h"

namespace korvel::fakecam {
namespace {

GstRTSPLowerTrans Protocols(Transport transport) {
  switch (transport) {
    case Transport::kUdp:
      return GST_RTSP_LOWER_TRANS_UDP;
    case Transport::kTcp:
      return GST_RTSP_LOWER_TRANS_TCP;
    case Transport::kAny:
      break;
  }
  // kAny, and any value the switch does not match, allows UDP, UDP multicast and TCP together.
  return GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_UDP_MCAST |
                           GST_RTSP_LOWER_TRANS_TCP);
}

// True when one of the session's media was set up at exactly `mount`
// (matches() compares a prefix: the matched length tells them apart).
bool SessionPlays(GstRTSPSession* session, const std::string& mount) {
  bool plays = false;
  // A null filter function returns every media of the session, each with a reference that is
  // released below.
  GList* medias = gst_rtsp_session_filter(session, nullptr, nullptr);
  for (GList* item = medias; item != nullptr && !plays; item = item->next) {
    gint matched = 0;
    // A media set up at "/cam" also matches the mount "/cam2", with matched 4; since 4 is not 5,
    // that media is not counted.
    plays = gst_rtsp_session_media_matches(GST_RTSP_SESSION_MEDIA(item->data), mount.c_str(),
                                           &matched) &&
            static_cast<size_t>(matched) == mount.size();
  }
  g_list_free_full(medias, g_object_unref);
  return plays;
}

// The callback for gst_rtsp_server_client_filter; mount points to the RtspMount's options_.mount,
// and REMOVE drops the client.
GstRTSPFilterResult RemoveClientOfMount(GstRTSPServer*, GstRTSPClient* client, gpointer mount) {
  const auto& path = *static_cast<const std::string*>(mount);
  bool plays = false;
  GList* sessions = gst_rtsp_client_session_filter(client, nullptr, nullptr);
  for (GList* item = sessions; item != nullptr && !plays; item = item->next) {
    plays = SessionPlays(GST_RTSP_SESSION(item->data), path);
  }
  g_list_free_full(sessions, g_object_unref);
  return plays ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
}

}  // namespace

RtspMount::RtspMount(CameraOptions options) : options_(std::move(options)) {}

void RtspMount::OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self) {
  const auto* stream = static_cast<const RtspMount*>(self);
  GstElement* bin = gst_rtsp_media_get_element(media);
  // A media without an element has nothing to configure; the returned bin holds a reference that
  // is released at the end.
  if (bin == nullptr) return;
  // Texts are given as properties, never as part of the description.
  if (GstElement* overlay = gst_bin_get_by_name(GST_BIN(bin), kNameOverlay)) {
    g_object_set(overlay, "text", stream->options_.name.c_str(), nullptr);
    gst_object_unref(overlay);
  }
  if (GstElement* source = gst_bin_get_by_name(GST_BIN(bin), kClipSource)) {
    FeedClip(source, stream->clip_);
    gst_object_unref(source);
  }
  gst_object_unref(bin);
}

bool RtspMount::Prepare(std::string* error) {
  // The reason is cleared, so a success leaves *error empty.
  error->clear();
  // A non-empty description means the mount is prepared, so later calls neither reread the file
  // nor rebuild.
  if (!description_.empty()) return true;
  // clip_ is kept after a failed description, so a retry does not read the file again.
  if (!options_.file.empty() && !clip_) {
    clip_ = LoadClip(options_.file, error);
    if (!clip_) return false;
  }
  description_ = LaunchDescription(options_, clip_ ? clip_->codec : std::string(), error);
  // An empty description counts as failure and stays empty, so Prepare can be called again.
  return !description_.empty();
}

void RtspMount::Mount(GstRTSPServer* server) {
  // A second Mount while mounted keeps the current factory.
  if (mounted_) return;
  // A fresh factory per mount: a shared factory keeps its media, and a
  // stream served again must not hand out the one it dropped.
  factory_.Reset(gst_rtsp_media_factory_new());
  gst_rtsp_media_factory_set_launch(factory_.get(), description_.c_str());
  // One encoder (or file reader) per stream, however many clients watch it.
  gst_rtsp_media_factory_set_shared(factory_.get(), TRUE);
  gst_rtsp_media_factory_set_protocols(factory_.get(), Protocols(options_.transport));
  if (options_.auth != Auth::kNone) {
    // Only a camera with credentials gets the role; it may both reach and construct the factory's
    // media.
    gst_rtsp_media_factory_add_role(factory_.get(), kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
  }
  g_signal_connect(factory_.get(), "media-configure", G_CALLBACK(OnMediaConfigure), this);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  g_object_ref(factory_.get());  // add_factory takes a reference
  gst_rtsp_mount_points_add_factory(mounts, options_.mount.c_str(), factory_.get());
  // The mount-points object was returned with a reference, dropped once the factory is added.
  g_object_unref(mounts);
  mounted_ = true;
}

void RtspMount::Unmount(GstRTSPServer* server) {
  if (!mounted_) return;
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  // The factory is removed before clients are dropped, so no new client can set the mount up
  // meanwhile.
  gst_rtsp_mount_points_remove_factory(mounts, options_.mount.c_str());
  g_object_unref(mounts);
  mounted_ = false;
  gst_rtsp_server_client_filter(server, RemoveClientOfMount, &options_.mount);
}

}  // namespace korvel::fakecam
