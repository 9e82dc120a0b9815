#!/usr/bin/env python3
"""Writes seed inputs for fuzz_rtsp_connection and fuzz_session_description
into <out_dir>/rtsp_connection and <out_dir>/rtsp_sdp: a camera's answers
through a whole handshake (with a Digest challenge) and the first packets
of its stream, interleaved as on the connection.

Usage: make_connection_seeds.py <out_dir>
"""
import os
import struct
import sys

SDP = (b"v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=cam\r\nt=0 0\r\na=control:*\r\n"
       b"m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=0\r\n"
       b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
       b"a=control:trackID=1\r\n")


def answer(cseq, status, headers=b"", body=b""):
    text = b"RTSP/1.0 %d X\r\nCSeq: %d\r\n" % (status, cseq) + headers
    if body:
        text += b"Content-Length: %d\r\n" % len(body)
    return text + b"\r\n" + body


def packet(channel, seq, ts, marker, payload):
    rtp = struct.pack('>BBHII', 0x80, (0x80 if marker else 0) | 96, seq, ts, 0x1234) + payload
    return b"$" + bytes([channel]) + struct.pack('>H', len(rtp)) + rtp


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "rtsp_connection"), exist_ok=True)
    os.makedirs(os.path.join(out, "rtsp_sdp"), exist_ok=True)
    stream = (answer(1, 200, b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n") +
              answer(2, 401, b'WWW-Authenticate: Digest realm="cam", nonce="abc", qop="auth"\r\n') +
              answer(3, 200, b"Content-Base: rtsp://192.0.2.1:554/live/\r\n", SDP) +
              answer(4, 200, b"Session: 8F3A;timeout=20\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n") +
              answer(5, 200) +
              packet(0, 1, 0, False, b"\x09\xf0") +
              packet(0, 2, 0, False, b"\x7c\x85\x88\x84") +
              packet(0, 3, 0, True, b"\x7c\x45\x00\x01") +
              packet(1, 1, 0, False, b"\x80\xc8\x00\x06") +
              b"\r\n" + b"GET_PARAMETER * RTSP/1.0\r\nCSeq: 9\r\n\r\n")
    with open(os.path.join(out, "rtsp_connection", "handshake"), "wb") as f:
        f.write(stream)
    with open(os.path.join(out, "rtsp_sdp", "camera"), "wb") as f:
        f.write(SDP + b'Digest realm="cam", nonce="abc", qop="auth", opaque="x"\n')


if __name__ == '__main__':
    main()
