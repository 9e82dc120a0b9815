#!/usr/bin/env python3
"""Writes seed inputs for fuzz_rtp_depayloader into <out_dir>: short H.264
and H.265 streams of every payload type the depayloader takes.

Usage: make_seeds.py <out_dir>
"""
import os
import struct
import sys


def rtp(seq, ts, marker, payload):
    return struct.pack('>BBHII', 0x80, (0x80 if marker else 0) | 96, seq & 0xFFFF, ts, 0x1234) + payload


def stream(setup, access_units):
    """access_units: lists of payloads; the last of each carries the marker."""
    out = bytes([setup])
    seq = 65530
    for i, payloads in enumerate(access_units):
        for j, payload in enumerate(payloads):
            packet = rtp(seq, 3600 * i, j == len(payloads) - 1, payload)
            out += struct.pack('>H', len(packet)) + packet
            seq += 1
    return out


def h264_seed():
    sps, pps, idr = b'\x67\x42\x00\x1f', b'\x68\xce\x3c\x80', b'\x65\x88\x84\x00'
    stap = b'\x18' + b''.join(struct.pack('>H', len(n)) + n for n in (sps, pps))
    fu = [b'\x7c\x85\x01\x02', b'\x7c\x05\x03', b'\x7c\x45\x04']
    return stream(4, [[stap, idr], fu, [b'\x41\x9a\x02'], [b'\x09\xf0', b'\x41\x9a\x03']])


def h265_seed(with_don):
    nal = lambda t, body: bytes([t << 1, 1]) + body
    units = [nal(32, b'\x0c'), nal(33, b'\x01'), nal(34, b'\xc1')]
    ap = nal(48, b'')
    for i, unit in enumerate(units):
        if with_don:
            ap += b'\x00\x00' if i == 0 else b'\x00'
        ap += struct.pack('>H', len(unit)) + unit
    don = b'\x00\x01' if with_don else b''
    fu = [nal(49, b'\x93' + don + b'\x01'), nal(49, b'\x13\x02'), nal(49, b'\x53\x03')]
    setup = 1 | (2 if with_don else 0) | 4
    return stream(setup, [[ap] + fu, [nal(1, b'\xd0\x01')], [nal(50, b'\x00\x00'), nal(1, b'\xd0')]])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {'h264': h264_seed(), 'h265': h265_seed(False), 'h265_don': h265_seed(True)}
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
