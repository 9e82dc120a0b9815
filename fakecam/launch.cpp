#include "fakecam/launch.h"

#include <gst/gst.h>

#include <initializer_list>

namespace korvel::fakecam {
namespace {

bool HaveElement(const char* factory_name) {
  GstElementFactory* factory = gst_element_factory_find(factory_name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// The first of `names` that is installed, or nullptr.
const char* FirstInstalled(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (HaveElement(name)) return name;
  }
  return nullptr;
}

// Empty when every element is installed, else "<element> is not installed".
std::string Missing(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!HaveElement(name)) return std::string(name) + " is not installed";
  }
  return {};
}

// A sine tone, live, so the audio runs at the pace of the video.
std::string AudioBranch(Audio audio, std::string* error) {
  if (audio == Audio::kPcma) {
    *error = Missing({"audiotestsrc", "alawenc", "rtppcmapay"});
    return "audiotestsrc is-live=true wave=sine freq=440 volume=0.2 samplesperbuffer=160"
           " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay0 pt=8 ";
  }
  const char* encoder = FirstInstalled({"avenc_aac", "voaacenc"});
  *error = encoder == nullptr ? "no AAC encoder (avenc_aac or voaacenc) is installed"
                              : Missing({"audiotestsrc", "rtpmp4gpay"});
  if (encoder == nullptr) return {};
  return std::string(
             "audiotestsrc is-live=true wave=sine freq=440 volume=0.2 samplesperbuffer=1024"
             " ! audio/x-raw,rate=16000,channels=1 ! audioconvert ! ") +
         encoder + " bitrate=32000 ! rtpmp4gpay name=pay0 pt=97 ";
}

// The test picture: moving bars, the camera's name and a clock, encoded.
std::string PictureBranch(const CameraOptions& options, const std::string& pay,
                          std::string* error) {
  const std::string caps = "video/x-raw,width=" + std::to_string(options.width) +
                           ",height=" + std::to_string(options.height) +
                           ",framerate=" + std::to_string(options.fps) + "/1";
  std::string text;
  // textoverlay and clockoverlay come with the Pango plugin; without it the
  // cameras still serve the moving bars.
  if (HaveElement("textoverlay") && HaveElement("clockoverlay")) {
    text = std::string(" ! textoverlay name=") + kNameOverlay +
           " valignment=top halignment=left font-desc=\"Sans 18\""
           " ! clockoverlay valignment=bottom halignment=right time-format=\"%H:%M:%S\""
           " font-desc=\"Sans 18\"";
  }
  // A keyframe every second, so a viewer or a recording starts within one.
  const std::string gop = " key-int-max=" + std::to_string(options.fps);
  const std::string bitrate = " bitrate=" + std::to_string(options.bitrate_kbps);
  std::string encode;
  switch (options.codec) {
    case Codec::kH264:
      *error = Missing({"x264enc", "rtph264pay"});
      encode = "x264enc tune=zerolatency speed-preset=ultrafast" + gop + bitrate +
               " ! video/x-h264,profile=baseline ! rtph264pay " + pay + " config-interval=-1";
      break;
    case Codec::kH265:
      *error = Missing({"x265enc", "rtph265pay"});
      encode = "x265enc tune=zerolatency speed-preset=ultrafast" + gop + bitrate +
               " ! video/x-h265,profile=main ! rtph265pay " + pay + " config-interval=-1";
      break;
    case Codec::kJpeg:
      *error = Missing({"jpegenc", "rtpjpegpay"});
      // RTP/JPEG carries 4:2:0 or 4:2:2 pictures only.
      encode = "video/x-raw,format=I420 ! jpegenc quality=70 ! rtpjpegpay " + pay;
      break;
  }
  return "videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! " + caps + text +
         " ! videoconvert ! " + encode;
}

// A file's frames as they are stored, paced by clocksync on their decoding
// times like a live camera's; SPS/PPS (and VPS) go with every keyframe.
std::string ClipBranch(const std::string& codec, const std::string& pay, std::string* error) {
  const std::string payloader = codec == "h265" ? "rtph265pay" : "rtph264pay";
  *error = Missing({"appsrc", "clocksync", payloader.c_str()});
  return std::string("appsrc name=") + kClipSource + " is-live=true format=time ! clocksync ! " +
         payloader + " " + pay + " config-interval=-1";
}

}  // namespace

std::string LaunchDescription(const CameraOptions& options, const std::string& clip_codec,
                              std::string* error) {
  std::string audio;
  if (options.audio != Audio::kNone) {
    audio = AudioBranch(options.audio, error);
    if (!error->empty()) return {};
  }
  const std::string pay = options.audio != Audio::kNone ? "name=pay1 pt=96" : "name=pay0 pt=96";
  const std::string video =
      clip_codec.empty() ? PictureBranch(options, pay, error) : ClipBranch(clip_codec, pay, error);
  if (!error->empty()) return {};
  return "( " + audio + video + " )";
}

}  // namespace korvel::fakecam
