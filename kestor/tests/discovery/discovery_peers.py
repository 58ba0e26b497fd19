#!/usr/bin/env python3
"""Devices for the discovery process tests, all on loopback addresses.

pymodbus servers on several 127.0.0.x addresses (one of them with a device
identification), and small UDP responders that answer EtherNet/IP List
Identity and BACnet Who-Is with fixed frames, each from an address of its own.
Every request datagram received is printed as "got <kind> <hex>".
"""
import argparse
import asyncio
import socket
import struct

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import ModbusTcpServer


def identity_reply(name, serial):
    item = struct.pack("<H", 1) + struct.pack(">HH4s8x", 2, 44818, socket.inet_aton("0.0.0.0"))
    item += struct.pack("<HHHBBHIB", 1, 14, 55, 33, 11, 0x3060, serial, len(name)) + name.encode() + b"\x03"
    items = struct.pack("<HHH", 1, 0x0C, len(item)) + item
    return struct.pack("<HHII8sI", 0x63, len(items), 0, 0, b"\0" * 8, 0) + items


def i_am(instance):
    apdu = bytes([0x10, 0x00, 0xC4]) + struct.pack(">I", (8 << 22) | instance)
    apdu += bytes([0x22, 0x05, 0xC4, 0x91, 0x00, 0x21, 0x0F])
    npdu = bytes([0x01, 0x00]) + apdu
    return bytes([0x81, 0x0B]) + struct.pack(">H", len(npdu) + 4) + npdu


class Responder(asyncio.DatagramProtocol):
    def __init__(self, kind, replies):
        self.kind, self.replies = kind, replies

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        print("got", self.kind, data.hex(), flush=True)
        for sock, payload in self.replies:
            sock.sendto(payload, addr)


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", default="127.0.0.255")
    p.add_argument("--modbus-port", type=int)
    p.add_argument("--modbus-hosts")
    p.add_argument("--identified")
    p.add_argument("--eip-port", type=int)
    p.add_argument("--eip-hosts")
    p.add_argument("--bacnet-port", type=int)
    p.add_argument("--bacnet-hosts")
    a = p.parse_args()
    loop = asyncio.get_running_loop()
    servers = []
    for host in a.modbus_hosts.split(","):
        block = ModbusSequentialDataBlock(1, [0] * 16)
        context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block), single=True)
        identity = None
        if host == a.identified:
            identity = ModbusDeviceIdentification(info_name={
                "VendorName": "Acme Controls", "ProductCode": "X-100", "MajorMinorRevision": "1.2"})
        servers.append(ModbusTcpServer(context, address=(host, a.modbus_port), identity=identity))
    for kind, port, hosts, make in (("eip", a.eip_port, a.eip_hosts, lambda i, h: identity_reply("1756-L83E/B", 1000 + i)),
                                    ("bacnet", a.bacnet_port, a.bacnet_hosts, lambda i, h: i_am(1234 + i))):
        replies = []
        for i, host in enumerate(hosts.split(",")):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((host, port))
            replies.append((sock, make(i, host)))
        await loop.create_datagram_endpoint(lambda k=kind, r=replies: Responder(k, r), local_addr=(a.listen, port))
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    asyncio.run(main())
