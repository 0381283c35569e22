#!/usr/bin/python3
"""The same exchanges as the core's, done the plain way with pyserial.

bench-exchange runs this as a child and drives it over stdin/stdout, so both
take turns on one simulated line in one run:

    <exchange> <count>   open the port, one untimed exchange, then <count>
                         timed ones; answers "ok <us> <us> ..." or "error <why>"
    open <count>         <count> timed opens (and closes, untimed)
    quit

The device may be a URL pyserial knows (rfc2217://HOST:PORT?ign_set_control,
socket://HOST:PORT): then pyserial's own network client is the reference.

Each timed exchange builds its frame, empties the input queue, writes the
frame and reads the reply by its length byte, then classifies its code: the
work the core's builder and receiver do, timed the same way.
"""
import sys
import time

import serial

NETWORK = bytes([192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1, 8, 8, 8, 8, 8, 8, 4, 4])


def check(data):
    s = sum(data)
    t = (s >> 8) + (s & 0xFF)
    u = t + (t >> 8)
    return (u & 0xFF) ^ 0xFF


def frame(code, payload):
    head = bytes([0x02, code, len(payload)]) + payload
    return head + bytes([check(head), 0x03])


FRAMES = {
    "version": lambda: frame(0x30, bytes([0x10])),
    "network-get": lambda: frame(0x31, bytes([0x10, 0x00])),
    "network-set": lambda: frame(0x31, bytes([0x10, 0x01]) + NETWORK + bytes([0x00])),
    "adjust-get": lambda: frame(0x52, bytes([0x11])),
}


def exchange(port, build):
    """Returns the result code as the core names them: 1 ok, 4 timeout, 0x15, 0x82."""
    port.reset_input_buffer()
    port.write(build())
    while True:
        b = port.read(1)
        if not b:
            return 4
        if b[0] == 0x02:
            break
    head = port.read(2)
    if len(head) < 2:
        return 4
    rest = port.read(head[1] + 2)
    if len(rest) < head[1] + 2:
        return 4
    return head[0] if head[0] in (0x15, 0x82) else 1


def open_port(device):
    if "://" in device:
        return serial.serial_for_url(device, 115200, timeout=1.0)
    return serial.Serial(device, 115200, timeout=1.0, exclusive=True)


def opens(device, count):
    us = []
    for _ in range(count):
        t0 = time.perf_counter_ns()
        port = open_port(device)
        us.append((time.perf_counter_ns() - t0) / 1000.0)
        port.close()
    return "ok " + " ".join("%.1f" % u for u in us)


def block(device, name, count):
    if name == "open":
        return opens(device, count)
    build = FRAMES[name]
    with open_port(device) as port:
        if exchange(port, build) != 1:
            return "error no answer to " + name
        us = []
        for _ in range(count):
            t0 = time.perf_counter_ns()
            code = exchange(port, build)
            us.append((time.perf_counter_ns() - t0) / 1000.0)
            if code != 1:
                return "error result %d for %s" % (code, name)
    return "ok " + " ".join("%.1f" % u for u in us)


def main():
    device = sys.argv[1]
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        try:
            answer = block(device, words[0], int(words[1]))
        except (serial.SerialException, OSError, KeyError, ValueError) as e:
            answer = "error " + str(e).replace("\n", " ")
        print(answer, flush=True)


if __name__ == "__main__":
    main()
