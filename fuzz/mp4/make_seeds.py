#!/usr/bin/env python3
"""Writes seed inputs for fuzz_mp4_compact and fuzz_recording_duration into
<out_dir>: small recordings laid out as mp4mux leaves them (free space around
the moov), with 32- and 64-bit chunk offsets and the three forms of mdat
size; and indexes whose duration comes from the movie header (versions 0
and 1), an edit list or a media header.

Usage: make_seeds.py <out_dir>
"""
import os
import struct
import sys


def box(kind, body):
    return struct.pack('>I', 8 + len(body)) + kind + body


def full(kind, body):
    return box(kind, b'\0\0\0\0' + body)


def moov(chunks, co64):
    entries = b''.join(struct.pack('>Q' if co64 else '>I', c) for c in chunks)
    table = full(b'co64' if co64 else b'stco', struct.pack('>I', len(chunks)) + entries)
    stbl = box(b'stbl', full(b'stsz', struct.pack('>II', 0, len(chunks))) + table)
    trak = box(b'trak', full(b'tkhd', bytes(80)) + box(b'edts', full(b'elst', bytes(4)))
               + box(b'mdia', box(b'minf', full(b'vmhd', bytes(8)) + stbl)))
    return box(b'moov', full(b'mvhd', bytes(96)) + trak)


def recording(co64, mdat_form):
    ftyp = box(b'ftyp', b'isom\0\0\0\0isomavc1')
    before, after = box(b'free', b''), box(b'free', bytes(200)) + box(b'free', b'')
    payload = bytes(range(64))
    header = {'32': 8, '64': 16, 'end': 8}[mdat_form]
    mdat_data = len(ftyp) + len(before) + len(moov([0, 0], co64)) + len(after) + header
    if mdat_form == '32':
        mdat = box(b'mdat', payload)
    elif mdat_form == '64':
        mdat = struct.pack('>I', 1) + b'mdat' + struct.pack('>Q', 16 + len(payload)) + payload
    else:
        mdat = struct.pack('>I', 0) + b'mdat' + payload
    return ftyp + before + moov([mdat_data, mdat_data + 32], co64) + after + mdat


def time_box(kind, version, timescale, duration, rest):
    if version == 1:
        return full_v(kind, 1, struct.pack('>QQIQ', 0, 0, timescale, duration) + bytes(rest))
    return full_v(kind, 0, struct.pack('>IIII', 0, 0, timescale, duration) + bytes(rest))


def full_v(kind, version, body):
    return box(kind, struct.pack('>I', version << 24) + body)


def timed(mvhd_version, movie_duration, edits, media_duration):
    elst = full_v(b'elst', 0, struct.pack('>I', len(edits)) +
                  b''.join(struct.pack('>IiI', e, 0, 0x10000) for e in edits))
    hdlr = full_v(b'hdlr', 0, bytes(4) + b'vide' + bytes(13))
    trak = box(b'trak', full_v(b'tkhd', 0, bytes(80)) + box(b'edts', elst) +
               box(b'mdia', time_box(b'mdhd', 0, 90000, media_duration, 4) + hdlr))
    moov = box(b'moov', time_box(b'mvhd', mvhd_version, 1000, movie_duration, 80) + trak)
    return box(b'ftyp', b'isom\0\0\0\0isomavc1') + moov + box(b'mdat', bytes(64))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for co64 in (False, True):
        for form in ('32', '64', 'end'):
            name = 'rec_%s_%s.mp4' % ('co64' if co64 else 'stco', form)
            with open(os.path.join(out, name), 'wb') as f:
                f.write(recording(co64, form))
    timed_seeds = {'mvhd_v0': (0, 3000, [], 0), 'mvhd_v1': (1, 3000, [], 0),
                   'elst': (0, 0, [1500, 1000], 9000), 'mdhd': (0, 0, [], 180000)}
    for name, args in timed_seeds.items():
        with open(os.path.join(out, 'duration_%s.mp4' % name), 'wb') as f:
            f.write(timed(*args))


if __name__ == '__main__':
    main()
