#!/usr/bin/python3
"""A Modbus TCP gateway for the tests, built on pymodbus alone: Modbus TCP on a listening
socket, Modbus RTU on a serial device behind it (unit-sim's pseudo-terminal). Framing,
decoding and CRC are pymodbus's, so that a fault shared with the master cannot hide.

  modbus_gateway.py --bus PTY [--port N] [--routes 1,2] [--bus-timeout-ms MS]

Prints "listening PORT" once it listens (port 0: the kernel picks one). Requests are
served one at a time, in the order they came, as a gateway with one bus does. A unit id
outside --routes gets exception 10 (gateway path unavailable); a unit that does not answer
on the bus within --bus-timeout-ms gets exception 11 (gateway target device failed to
respond). Fault switches come on standard input, one line each, answered "ok" once taken:

  late MS N       the next N requests are answered MS milliseconds after they came
  othertid N      the next N requests are first answered with their data changed under
                  another transaction id (the one before), then answered as they should be
  rtu N           the next N answers go out as RTU frames (slave, PDU, CRC), as a serial
                  device server would pass them on
  requests        prints "requests N": the requests served so far
"""

import argparse
import os
import select
import socket
import sys
import termios
import threading
import time
import tty

from pymodbus.bit_read_message import ReadCoilsResponse, ReadDiscreteInputsResponse
from pymodbus.factory import ClientDecoder, ServerDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadHoldingRegistersResponse, ReadInputRegistersResponse

GATEWAY_PATH_UNAVAILABLE = 10
GATEWAY_TARGET_FAILED = 11

BAUDS = {9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400, 57600: termios.B57600,
         115200: termios.B115200}


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.late_ms = 0
        self.late_count = 0
        self.othertid_count = 0
        self.rtu_count = 0
        self.requests = 0

    def take(self):
        """The faults of the next request: (late seconds, other transaction first, as RTU)."""
        with self.lock:
            self.requests += 1
            late = 0.0
            if self.late_count > 0:
                self.late_count -= 1
                late = self.late_ms / 1000.0
            other = self.othertid_count > 0
            if other:
                self.othertid_count -= 1
            rtu = self.rtu_count > 0
            if rtu:
                self.rtu_count -= 1
            return late, other, rtu


class Bus:
    """The RTU side: one request at a time on the serial device."""

    def __init__(self, path, baud, timeout_s):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = BAUDS[baud]
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.timeout_s = timeout_s

    def exchange(self, request):
        """The unit's answer to the request, decoded by pymodbus; None when it is silent."""
        termios.tcflush(self.fd, termios.TCIFLUSH)
        os.write(self.fd, ModbusRtuFramer(ClientDecoder()).buildPacket(request))
        framer = ModbusRtuFramer(ClientDecoder())
        answers = []
        until = time.monotonic() + self.timeout_s
        while not answers:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            framer.processIncomingPacket(os.read(self.fd, 512), answers.append, unit=request.unit_id)
        return answers[0]


def changed(response):
    """The same kind of answer, of the same size, with other data: what a stale answer of
    an earlier request with the same function looks like."""
    if isinstance(response, (ReadCoilsResponse, ReadDiscreteInputsResponse)):
        return type(response)([not b for b in response.bits])
    if isinstance(response, (ReadHoldingRegistersResponse, ReadInputRegistersResponse)):
        return type(response)([r ^ 0x5A5A for r in response.registers])
    return None


def serve(conn, bus, routes, faults):
    framer = ModbusSocketFramer(ServerDecoder())
    requests = []
    with conn:
        while True:
            data = conn.recv(1024)
            if not data:
                return
            framer.processIncomingPacket(data, requests.append, unit=0, single=True)
            while requests:
                request = requests.pop(0)
                # pymodbus's RTU framer sets a request's transaction id to its unit id.
                transaction = request.transaction_id
                arrived = time.monotonic()
                late, other_first, as_rtu = faults.take()
                if request.unit_id not in routes:
                    response = ExceptionResponse(request.function_code, GATEWAY_PATH_UNAVAILABLE)
                else:
                    response = bus.exchange(request)
                    if response is None:
                        response = ExceptionResponse(request.function_code, GATEWAY_TARGET_FAILED)
                response.unit_id = request.unit_id
                out = ModbusSocketFramer(ServerDecoder())
                if other_first:
                    stale = changed(response) or response
                    stale.unit_id = request.unit_id
                    stale.transaction_id = (transaction - 1) & 0xFFFF
                    conn.sendall(out.buildPacket(stale))
                if late:
                    time.sleep(max(0.0, arrived + late - time.monotonic()))
                if as_rtu:
                    conn.sendall(ModbusRtuFramer(ClientDecoder()).buildPacket(response))
                    continue
                response.transaction_id = transaction
                response.protocol_id = 0
                conn.sendall(out.buildPacket(response))


def commands(faults):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with faults.lock:
            if words[0] == "late":
                faults.late_ms, faults.late_count = int(words[1]), int(words[2])
            elif words[0] == "othertid":
                faults.othertid_count = int(words[1])
            elif words[0] == "rtu":
                faults.rtu_count = int(words[1])
            elif words[0] == "requests":
                print("requests", faults.requests, flush=True)
                continue
            else:
                print("unknown", words[0], flush=True)
                continue
        print("ok", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bus", required=True)
    parser.add_argument("--baud", type=int, default=115200, choices=sorted(BAUDS))
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--routes", default="1")
    parser.add_argument("--bus-timeout-ms", type=int, default=100)
    args = parser.parse_args()
    routes = {int(u) for u in args.routes.split(",")}
    bus = Bus(args.bus, args.baud, args.bus_timeout_ms / 1000.0)
    faults = Faults()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    print("listening", listener.getsockname()[1], flush=True)
    threading.Thread(target=commands, args=(faults,), daemon=True).start()
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(conn, bus, routes, faults)


if __name__ == "__main__":
    main()
