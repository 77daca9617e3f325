#!/usr/bin/python3
"""A controller that is not ours: pyserial's rfc2217:// client (Debian's python3-serial) against
mx40sim --rfc2217. It opens the address as pyserial does by default (SET-CONTROL answers checked, no
ign_set_control), makes one of the exchanges below and prints what it got, one line each, for the
test to compare byte for byte.

    pyserial_client.py URL EXCHANGE

EXCHANGE:
  requests  start-up, requests and replies, loads and saves with 0xFF and 1Bh bytes both ways, the
            modem lines, a change of rate, ESC
  leave     asks for a long save, takes a little of it and closes the port in the middle
  upload    begins a binary load of 256 bytes, sends 3 and closes the port in the middle
  after     what the next controller finds: the unit's answer, silence, and buffer bytes 0..3
  paced     sets 1200 bit/s and times a dump of 16 bytes (mx40sim --pace)
  purge     two requests, then the input purged (reset_input_buffer), and again with the output
            purged (reset_output_buffer), against a unit that answers late (--fault=late=MS): it
            has read the first and waits to answer it, so the second is still unread when the
            purge comes
"""

import sys
import time

import serial

# A record of the unit's Intel HEX: 4 bytes at 0010.
def ihex(address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF)


def line(port):
    got = port.read_until(b"\r\n")
    return got[:-2].decode("latin-1") if got.endswith(b"\r\n") else "<none: %r>" % got


def ask(port, request):
    port.write(request.encode("ascii") + b"\r\n")
    return line(port)


def show(what, value):
    print("%s: %s" % (what, value))


def requests(port):
    show("modem lines", "CTS %s DSR %s CD %s" % (port.cts, port.dsr, port.cd))
    for request in ("ON", "VR", "TS27", "US0", "US1", "BS10", "US2", "BS0", "XX"):
        show(request, ask(port, request))
    data = bytes([0xFF, 0x1B, 0x00, 0xFF, 0x0D, 0x0A, 0x1B, 0xFF])
    show("LB8,0", ask(port, "LB8,0"))
    port.write(data)
    show("LB data", line(port))
    port.write(b"SB0,7\r\n")
    show("SB0,7", port.read(8).hex())
    show("LH0", ask(port, "LH0"))
    port.write((ihex(0x10, bytes([0xFF, 0x1B, 0xFF, 0x0A])) + "\n:00000001FF\n").encode("ascii"))
    show("LH data", line(port))
    port.write(b"SH10,13,0\r\n")
    show("SH10,13,0", line(port) + " " + line(port))
    port.write(b"SB10,13\r\n")
    show("SB10,13", port.read(4).hex())
    port.rts = False
    port.rts = True
    port.dtr = False
    port.dtr = True
    port.baudrate = 9600
    show("after RTS, DTR and rate", ask(port, "US0"))
    port.write(b"\x1b")
    show("ESC", line(port))


def leave(port):
    port.write(b"SH0,7FFFF,0\r\n")
    show("save begun", len(port.read(100)))


def upload(port):
    show("LB256,0", ask(port, "LB256,0"))
    port.write(b"abc")
    time.sleep(0.05)


def after(port):
    show("ON", ask(port, "ON"))
    port.timeout = 0.3
    show("then", "quiet" if port.read(1) == b"" else "more")
    port.timeout = 5
    port.write(b"SB0,3\r\n")
    show("SB0,3", port.read(4).hex())


def paced(port):
    show("ON", ask(port, "ON"))
    start = time.monotonic()
    port.write(b"SB0,F\r\n")
    got = port.read(16)
    elapsed = time.monotonic() - start
    # 16 bytes of 10 bits at 1200 bit/s take 133 ms on the line.
    show("SB0,F", "%d bytes, %s" % (len(got), "paced" if elapsed >= 0.128 else "in %.3f s" % elapsed))


def purge(port):
    # The unit has read ON and waits to answer it when VR and the purge come.
    port.write(b"ON\r\n")
    time.sleep(0.1)
    port.write(b"VR\r\n")
    port.reset_input_buffer()
    show("ON, then the input purged", line(port))
    show("VR", line(port))
    port.write(b"ON\r\n")
    time.sleep(0.1)
    port.write(b"VR\r\n")
    port.reset_output_buffer()
    show("ON, then the output purged", line(port))
    port.timeout = 1
    show("VR", line(port))
    port.timeout = 5
    show("US1", ask(port, "US1"))


EXCHANGES = {"requests": requests, "leave": leave, "upload": upload, "after": after, "paced": paced,
             "purge": purge}


def main():
    url, exchange = sys.argv[1], sys.argv[2]
    rate = 1200 if exchange == "paced" else 38400
    port = serial.serial_for_url(url, baudrate=rate, timeout=5)
    show("open", "%s at %d" % (url.split("://")[0], port.baudrate))
    EXCHANGES[exchange](port)
    port.close()
    sys.stdout.flush()


if __name__ == "__main__":
    main()
