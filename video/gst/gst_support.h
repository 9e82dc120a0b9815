// Small helpers every part of the GStreamer backend uses.
#pragma once

#include <gst/gst.h>

#include <QSize>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ref.h"

namespace korvel {

// Initialises GStreamer once per process; any thread; later calls do nothing.
void EnsureGstreamer();

// Cameras are reached directly on the site's network, never through a
// system proxy: GStreamer's RTSP (UDP) and HTTP sources then use GIO's
// dummy proxy resolver instead of its default one, which loads the proxy
// modules and, through GSettings and dconf, two threads and some 3 MiB of
// libraries on a program's first such camera. GIO_USE_PROXY_RESOLVER set in
// the environment still decides. Changes the environment: call it at start,
// before any thread runs.
void ReachCamerasWithoutProxy();

// A bus message carried from a streaming thread to the GUI thread; the last
// holder drops the reference.
using GstMessagePtr = std::shared_ptr<GstMessage>;
inline GstMessagePtr TakeMessage(GstMessage* owned) {
  return GstMessagePtr(owned, [](GstMessage* m) {
    if (m != nullptr) gst_message_unref(m);
  });
}

// What a bus sync handler returns for a message it drops: a dropped message
// belongs to the handler, which releases it here. A message left unreleased
// keeps its source element alive, and with it the whole bin or pipeline the
// element was in.
inline GstBusSyncReply DropBusMessage(GstMessage* message) {
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// Owns one reference to caps.
struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsHolder = std::unique_ptr<GstCaps, CapsUnref>;

// The pad `name` of `element` (null when it has none), held.
GObjectRef<GstPad> StaticPad(GstElement* element, const char* name);
// The element's bus, held.
GObjectRef<GstBus> BusOf(GstElement* element);
// The pad's current caps, or what it could take when it has none yet.
CapsHolder PadCaps(GstPad* pad);
// Links the first video pad that `decodebin` adds to the sink of `target`
// (audio and other pads stay unlinked).
void LinkDecodedVideoTo(GstElement* decodebin, GstElement* target);

// Makes an element of `factory`; null (and a warning on stderr) when the
// plugin is missing.
GstElement* MakeElement(const char* factory, const char* name = nullptr);

// Makes one element per {factory, name} pair (name may be null), all or
// nothing: when a plugin is missing, the elements already made are dropped
// and the result is empty.
struct ElementToMake {
  const char* factory;
  const char* name = nullptr;
};
std::vector<GstElement*> MakeElements(std::initializer_list<ElementToMake> wanted);
// Drops elements that were made but never added to a bin.
void DropUnparented(const std::vector<GstElement*>& elements);

// The raw frames the widget paints: BGRx at `size` (even, at least 16x16),
// square pixels, so the scaler letterboxes a picture of another shape.
GstCaps* NewFrameCaps(QSize size);
// The same in two halves, for a size filter right behind the scaler and a
// format filter behind the converter: a new size is then negotiated by the
// scaler alone, while frames of the old size still pass the converter (with
// the whole caps behind the converter, a size change that met a frame on
// its way failed the stream as not negotiated).
GstCaps* NewFrameSizeCaps(QSize size);
GstCaps* NewFrameFormatCaps();
QSize FrameSizeFor(QSize widget_size);

// "GstPipeline:pipeline0/GstRTSPSrc:rtspsrc0: Could not open..." for a log.
std::string DescribeMessage(GstMessage* message);
// An error message's text with the system's own reason, the last line of
// its debug text: "Could not open resource for reading and writing. (Failed
// to connect. (Generic error))", "Error while writing to file "x". (No space
// left on device)".
std::string DescribeError(GstMessage* message);

}  // namespace korvel
