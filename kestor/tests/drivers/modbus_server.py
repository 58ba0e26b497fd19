#!/usr/bin/env python3
"""A Modbus server for the driver tests: pymodbus on loopback TCP, speaking Modbus TCP or, with
--rtu, RTU frames (socat then joins it to a pty, so no serial library is needed).

The points given in --values are written into the data blocks first, each number encoded with
Python's struct module in the stated word and byte order, so the driver under test is checked
against an encoding it did not produce.
"""
import argparse
import json
import struct

from pymodbus import FramerType
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

SIZE = 65536
FORMATS = {
    "int16": ">h", "uint16": ">H", "int32": ">i", "uint32": ">I", "float32": ">f",
    "int64": ">q", "uint64": ">Q", "float64": ">d",
}


def words(kind, value, word_order, byte_order):
    raw = struct.pack(FORMATS[kind], value)
    regs = [int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)]
    if word_order == "little":
        regs.reverse()
    if byte_order == "little":
        regs = [((r & 0xFF) << 8) | (r >> 8) for r in regs]
    return regs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int)
    parser.add_argument("--rtu", action="store_true")
    parser.add_argument("--values")
    args = parser.parse_args()

    # pymodbus adds one to every protocol address, so blocks start at 1 to make offset 0 the
    # first element.
    blocks = {name: ModbusSequentialDataBlock(1, [0] * SIZE) for name in ("hr", "ir", "co", "di")}
    if args.values:
        with open(args.values, encoding="utf-8") as f:
            for p in json.load(f):
                block = blocks[p["area"]]
                if p["area"] in ("co", "di"):
                    block.setValues(p["offset"] + 1, [bool(p["value"])])
                else:
                    block.setValues(p["offset"] + 1,
                                    words(p["type"], p["value"], p.get("word", "big"), p.get("byte", "big")))
    context = ModbusServerContext(slaves=ModbusSlaveContext(**blocks), single=True)
    framer = FramerType.RTU if args.rtu else FramerType.SOCKET
    StartTcpServer(context=context, framer=framer, address=("127.0.0.1", args.port))


if __name__ == "__main__":
    main()
