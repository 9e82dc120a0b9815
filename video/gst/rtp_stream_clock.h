// RtpStreamClock: the timing of an RTP stream that arrives in order, in the
// thread that reads it, for a camera's stream interleaved in its RTSP
// connection (TCP).
//
// The RTSP source puts a jitter buffer behind every stream. Over TCP nothing
// is reordered or lost, and its only useful work is to time each packet by
// its RTP timestamp; but it hands every packet over to a thread of its own,
// a wake-up per packet, which costs more than the rest of receiving. This
// element, offered to the source's RTP manager in place of the jitter
// buffer, does the timing and passes the packet on at once:
//
//   presentation time = the arrival time of the stream's first packet
//                       + (RTP timestamp - the first one) / clock rate
//
// which is the jitter buffer's timing with its buffer-mode "none" (the
// camera's own clock, as the recording needs it). A jump of the camera's
// clock by more than 10 s starts the timing over from the packet's arrival.
// Packets that are not RTP are dropped.
#pragma once

#include <gst/gst.h>

namespace korvel {

// A new element (a floating reference) with a "sink" and a "src" pad and the
// jitter buffer's "latency" property (kept, not used).
GstElement* NewRtpStreamClock();

}  // namespace korvel
