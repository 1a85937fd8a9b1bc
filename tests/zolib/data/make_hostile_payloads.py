#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Writes the hostile payloads kept beside it; run it only to add or change one.
import struct

# 2000-01-01 00:00:00.000 UTC: Julian day, ms since midnight, UTC.
TIME = struct.pack(">IIb", 2451545, 0, 2)


def marker(present):
    return struct.pack(">I", 1) + b"\0" if present else struct.pack(">I", 0)


def record(name, is_dir, size, parent=False, prev=False, next=False, child=False):
    encoded = name.encode("utf-16-be")
    return (marker(parent) + marker(prev) + marker(next) + marker(child)
            + (b"\1" if is_dir else b"\0")
            + struct.pack(">I", len(encoded)) + encoded
            + TIME * 3 + struct.pack(">q", size))


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# pkg/ holding a folder named ".." that holds escape.txt.
write("dotdot_node.pkg",
      record("pkg", True, 0, child=True)
      + record("..", True, 0, parent=True, child=True)
      + record("escape.txt", False, 7, parent=True)
      + b"escaped")

# pkg/ holding big.bin of 10000 bytes, of which only 9000 follow.
write("truncated_contents.pkg",
      record("pkg", True, 0, child=True)
      + record("big.bin", False, 10000, parent=True)
      + bytes(i % 251 for i in range(9000)))

# A root folder followed by a sibling folder: the sibling would land beside
# the destination.
write("root_sibling.pkg",
      record("pkg", True, 0, next=True, child=True)
      + record("inside.txt", False, 2, parent=True)
      + record("beside", True, 0, prev=True, child=True)
      + record("beside.txt", False, 2, parent=True)
      + b"inbe")
