/*
 * Defines a GStreamer element that stamps each RTP packet's PTS from its RTP timestamp, measured
 * from a base packet whose arrival time anchors the timing. Chain extends the 32-bit timestamp to
 * 64 bits through ext_state, picks a new base on the first packet or after a large jump, and
 * pushes the packet straight on. SinkEvent resets the timing when the clock rate changes, on
 * flush-stop and on stream-start. The latency property is only stored.
 */
#include "video/gst/rtp_stream_clock.h"

#include <gst/rtp/gstrtpbuffer.h>

namespace korvel {
namespace {

// Used until the caps carry a clock-rate.
constexpr guint kDefaultClockRate = 90000;  // every video payload's
constexpr guint64 kMaxJumpSeconds = 10;

struct KorvelRtpStreamClock {
  GstElement parent;
  GstPad* sink;
  GstPad* src;
  guint latency_ms;
  // Streaming thread only.
  guint clock_rate;
  guint64 ext_state;  // the extended RTP timestamp so far (G_MAXUINT64: none)
  guint64 base_ext;   // the extended timestamp the timing counts from
  GstClockTime base;  // its presentation time
  guint64 last_ext;   // the latest packet's
  bool timed;         // base_ext and base are set
};

struct KorvelRtpStreamClockClass {
  GstElementClass parent_class;
};

enum { kPropLatency = 1 };

GstStaticPadTemplate kSinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                             GST_STATIC_CAPS("application/x-rtp"));
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                            GST_STATIC_CAPS("application/x-rtp"));

GType korvel_rtp_stream_clock_get_type();
#define KORVEL_RTP_STREAM_CLOCK(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), korvel_rtp_stream_clock_get_type(), KorvelRtpStreamClock))

G_DEFINE_TYPE(KorvelRtpStreamClock, korvel_rtp_stream_clock, GST_TYPE_ELEMENT)

void ResetTiming(KorvelRtpStreamClock* self) {
  self->ext_state = G_MAXUINT64;
  self->timed = false;
}

// For example, 45000 ticks at 90000 Hz give 0.5 s; clock_rate is never zero, because it starts at
// the default and SinkEvent accepts only positive rates.
GstClockTime TicksToTime(guint64 ticks, guint clock_rate) {
  return gst_util_uint64_scale_int(ticks, GST_SECOND, static_cast<gint>(clock_rate));
}

GstFlowReturn Chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  KorvelRtpStreamClock* self = KORVEL_RTP_STREAM_CLOCK(parent);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  // A buffer that does not map as RTP is dropped, and OK is returned so that upstream carries on.
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
  }
  const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  // Extends the timestamp across wraparounds using the previous value in ext_state; while
  // ext_state is G_MAXUINT64, the packet's value is taken as is.
  const guint64 ext = gst_rtp_buffer_ext_timestamp(&self->ext_state, timestamp);
  const guint64 max_jump = kMaxJumpSeconds * self->clock_rate;
  // The jump is measured from the previous packet in either direction: at 90000 Hz the limit is
  // 900000 ticks, so going from 1000000 to 2000000 counts as a jump.
  const bool jumped = self->timed && (ext > self->last_ext ? ext - self->last_ext > max_jump
                                                           : self->last_ext - ext > max_jump);
  // Making the buffer writable may return a different buffer, so the pointer is replaced before
  // the PTS is set.
  buffer = gst_buffer_make_writable(buffer);
  if (!self->timed || jumped) {
    const GstClockTime arrival = GST_BUFFER_DTS_OR_PTS(buffer);
    self->base_ext = ext;
    self->base = GST_CLOCK_TIME_IS_VALID(arrival) ? arrival : 0;
    self->timed = true;
    // Downstream sees the re-based timing as a discontinuity.
    if (jumped) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  self->last_ext = ext;
  // B-frames come with earlier timestamps than the frames before them.
  GstClockTime pts;
  // With base 5 s and base_ext 900000, ext 990000 gives 6 s and ext 891000 gives 4.9 s; a packet
  // that would land before time zero is clamped to 0.
  if (ext >= self->base_ext) {
    pts = self->base + TicksToTime(ext - self->base_ext, self->clock_rate);
  } else {
    const GstClockTime back = TicksToTime(self->base_ext - ext, self->clock_rate);
    pts = back < self->base ? self->base - back : 0;
  }
  GST_BUFFER_PTS(buffer) = pts;
  return gst_pad_push(self->src, buffer);
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  KorvelRtpStreamClock* self = KORVEL_RTP_STREAM_CLOCK(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      gint rate = 0;
      // Only a positive clock-rate that differs from the current one resets the timing, since the
      // base ticks were counted at the old rate.
      if (caps != nullptr && gst_caps_get_size(caps) > 0 &&
          gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &rate) && rate > 0 &&
          static_cast<guint>(rate) != self->clock_rate) {
        self->clock_rate = static_cast<guint>(rate);
        ResetTiming(self);
      }
      break;
    }
    // After a flush or the start of a new stream, the extended timestamp and the base no longer
    // apply.
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
      ResetTiming(self);
      break;
    default:
      break;
  }
  return gst_pad_event_default(pad, parent, event);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  if (id == kPropLatency) {
    KORVEL_RTP_STREAM_CLOCK(object)->latency_ms = g_value_get_uint(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  if (id == kPropLatency) {
    g_value_set_uint(value, KORVEL_RTP_STREAM_CLOCK(object)->latency_ms);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void korvel_rtp_stream_clock_class_init(KorvelRtpStreamClockClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  g_object_class_install_property(
      object_class, kPropLatency,
      g_param_spec_uint("latency", "Latency", "Kept for the RTP manager; not used", 0, G_MAXUINT, 0,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &kSinkTemplate);
  gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
  gst_element_class_set_static_metadata(element_class, "RTP stream clock", "Filter/Network/RTP",
                                        "Times RTP packets that arrive in order by their "
                                        "RTP timestamps",
                                        "korvel");
}

void korvel_rtp_stream_clock_init(KorvelRtpStreamClock* self) {
  self->sink = gst_pad_new_from_static_template(&kSinkTemplate, "sink");
  gst_pad_set_chain_function(self->sink, Chain);
  gst_pad_set_event_function(self->sink, SinkEvent);
  // The proxy flags let caps and allocation queries pass straight through between the two pads.
  GST_PAD_SET_PROXY_CAPS(self->sink);
  GST_PAD_SET_PROXY_ALLOCATION(self->sink);
  gst_element_add_pad(GST_ELEMENT(self), self->sink);
  self->src = gst_pad_new_from_static_template(&kSrcTemplate, "src");
  GST_PAD_SET_PROXY_CAPS(self->src);
  GST_PAD_SET_PROXY_ALLOCATION(self->src);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
  self->latency_ms = 0;
  self->clock_rate = kDefaultClockRate;
  ResetTiming(self);
}

}  // namespace

GstElement* NewRtpStreamClock() {
  return GST_ELEMENT(g_object_new(korvel_rtp_stream_clock_get_type(), nullptr));
}

}  // namespace korvel
