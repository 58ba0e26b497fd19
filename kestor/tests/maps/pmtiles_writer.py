#!/usr/bin/env python3
"""Writes a version 3 PMTiles file: the 127-byte header, a root directory
with one entry, empty metadata and one tile, then zero padding up to --size.

Written from the published header layout so the gateway's reader meets bytes
it did not make itself."""
import argparse
import struct


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("path")
    p.add_argument("--version", type=int, default=3)
    p.add_argument("--tile-type", type=int, default=1)
    p.add_argument("--min-zoom", type=int, default=0)
    p.add_argument("--max-zoom", type=int, default=14)
    p.add_argument("--bounds", default="-1224194155,377749295,-1223000000,377800000")
    p.add_argument("--center", default="-5,377749295,12", help="lon_e7,lat_e7,zoom")
    p.add_argument("--size", type=int, default=0, help="pad the file to this many bytes")
    p.add_argument("--magic", default="PMTiles")
    a = p.parse_args()

    tile = b"\x1a\x00"  # a tiny protobuf stand-in; nobody decodes it here
    # Root directory: one entry (tile id 0, run length 1, length, offset+1).
    directory = varint(1) + varint(0) + varint(1) + varint(len(tile)) + varint(1)
    metadata = b"{}"
    header_len = 127
    root_off = header_len
    meta_off = root_off + len(directory)
    leaf_off = meta_off + len(metadata)
    data_off = leaf_off
    lon0, lat0, lon1, lat1 = (int(v) for v in a.bounds.split(","))
    clon, clat, cz = (int(v) for v in a.center.split(","))
    header = a.magic.encode("ascii")[:7].ljust(7, b"\0") + struct.pack("<B", a.version)
    header += struct.pack(
        "<QQQQQQQQQQQ",
        root_off, len(directory), meta_off, len(metadata), leaf_off, 0, data_off, len(tile),
        1, 1, 1,  # addressed tiles, tile entries, tile contents
    )
    header += struct.pack("<BBBB", 1, 1, 1, a.tile_type)  # clustered, internal and tile compression none
    header += struct.pack("<BB", a.min_zoom, a.max_zoom)
    header += struct.pack("<iiii", lon0, lat0, lon1, lat1)
    header += struct.pack("<Bii", cz, clon, clat)
    assert len(header) == header_len, len(header)
    body = header + directory + metadata + tile
    if a.size:
        body = body[: a.size] if a.size < len(body) else body + b"\0" * (a.size - len(body))
    with open(a.path, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main()
