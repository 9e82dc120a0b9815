/*
 * GStreamer helpers shared by the players: one-time init, element creation that succeeds or fails
 * as a whole, pad, bus and caps accessors that return owned references, linking a decodebin's
 * video pad, the caps of the BGRx frames the tiles paint, and texts for bus messages.
 */
#include "video/gst/gst_support.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace korvel {

void EnsureGstreamer() {
  static std::once_flag once;
  // Concurrent first callers wait for a single gst_init.
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// FALSE leaves a value already set in the environment in place.
void ReachCamerasWithoutProxy() { g_setenv("GIO_USE_PROXY_RESOLVER", "dummy", FALSE); }

GstElement* MakeElement(const char* factory, const char* name) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) std::fprintf(stderr, "video: GStreamer element %s is missing\n", factory);
  return element;
}

std::vector<GstElement*> MakeElements(std::initializer_list<ElementToMake> wanted) {
  std::vector<GstElement*> made;
  for (const ElementToMake& element_to_make : wanted) {
    GstElement* element = MakeElement(element_to_make.factory, element_to_make.name);
    // All or nothing: the elements made so far are dropped and an empty vector is returned, so
    // callers test empty().
    if (element == nullptr) {
      DropUnparented(made);
      return {};
    }
    made.push_back(element);
  }
  return made;
}

void DropUnparented(const std::vector<GstElement*>& elements) {
  for (GstElement* element : elements) {
    // Sinking a floating element and unreffing it destroys it; for an element already sunk, the
    // pair adds and removes one reference and leaves it as it was.
    if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
  }
}

GObjectRef<GstPad> StaticPad(GstElement* element, const char* name) {
  return GObjectRef<GstPad>(gst_element_get_static_pad(element, name));
}

GObjectRef<GstBus> BusOf(GstElement* element) {
  return GObjectRef<GstBus>(gst_element_get_bus(element));
}

CapsHolder PadCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // Before negotiation a pad has no current caps, so it is asked what it can handle; either way
  // the caller owns the result.
  return CapsHolder(caps != nullptr ? caps : gst_pad_query_caps(pad, nullptr));
}

void LinkDecodedVideoTo(GstElement* decodebin, GstElement* target) {
  g_signal_connect(
      decodebin, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer target) {
        const CapsHolder caps = PadCaps(pad);
        const bool video =
            caps && gst_caps_get_size(caps.get()) > 0 &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)),
                             "video/");
        if (!video) return;
        const GObjectRef<GstPad> sink = StaticPad(GST_ELEMENT(target), "sink");
        // Only the first video pad is linked; later ones find the sink already linked, and
        // non-video pads are ignored.
        if (sink && !gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
      }),
      target);
}

QSize FrameSizeFor(QSize widget_size) {
  // Even sizes keep every scaler and converter happy; the floor keeps a
  // hidden or collapsed tile from asking for a zero-sized frame.
  const int width = std::clamp(widget_size.width(), 16, 4096) & ~1;
  const int height = std::clamp(widget_size.height(), 16, 4096) & ~1;
  return {width, height};
}

GstCaps* NewFrameCaps(QSize size) {
  const QSize frame = FrameSizeFor(size);
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                             frame.width(), "height", G_TYPE_INT, frame.height(),
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

GstCaps* NewFrameSizeCaps(QSize size) {
  GstCaps* caps = NewFrameCaps(size);
  // The same size and pixel aspect without the format, so a filter in front of the converter
  // constrains only the size.
  gst_structure_remove_field(gst_caps_get_structure(caps, 0), "format");
  return caps;
}

GstCaps* NewFrameFormatCaps() {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
}

std::string DescribeMessage(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &error, &debug);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    gst_message_parse_warning(message, &error, &debug);
  }
  // The sender's name, or "?" when there is none, followed by the error or warning text.
  std::string text = GST_MESSAGE_SRC_NAME(message) != nullptr ? GST_MESSAGE_SRC_NAME(message) : "?";
  if (error != nullptr) text += std::string(": ") + error->message;
  g_clear_error(&error);
  g_free(debug);
  return text;
}

}  // namespace korvel

namespace korvel {

std::string DescribeError(GstMessage* message) {
  // Other message types get the source-name form.
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return DescribeMessage(message);
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error != nullptr ? error->message : "error";
  if (debug != nullptr) {
    // GStreamer writes where the error was posted ("file(line): function ():
    // element path") and, after a line break, what the element said. The
    // location alone tells an operator nothing.
    std::string detail = debug;
    const size_t line = detail.rfind('\n');
    // Only the last line is kept; a debug text without a line break gives an empty detail.
    detail = line != std::string::npos ? detail.substr(line + 1) : std::string();
    if (detail.find(text) != std::string::npos && detail.size() < 300) {
      text = detail;  // "Unauthorized (401)" says more than "Unauthorized"
    } else if (!detail.empty() && detail.size() < 300 && text.find(detail) == std::string::npos) {
      text += " (" + detail + ")";
    }
  }
  g_clear_error(&error);
  g_free(debug);
  return text;
}

}  // namespace korvel
