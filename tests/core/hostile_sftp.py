#!/usr/bin/python3
"""An SSH server whose SFTP subsystem misbehaves; any password signs in, the login name picks how.

  hostile_sftp.py STATE_DIR   writes STATE_DIR/host.pub (its host key) and then STATE_DIR/port

  stall   a file opens; READ is answered up to 1 MiB, after which READ gets no answer at all,
          while the connection and its keepalives stay answered
  chatter as stall, but once READ goes unanswered the server sends a debug message of 8 KB every
          20 ms (for at most 30 s): bytes on the connection that are no reply
  badid   every request after the version is answered with a status for another request id
  huge    every request after the version is answered with a header declaring 64 MiB
  limits  claims to take reads of 64 MiB (limits@openssh.com) but refuses any READ past 256 KiB;
          a file of 3 MiB otherwise reads whole
  gap     a file of 64 MiB whose first READ (offset 0) is never answered; every other READ is
          answered whole; "replies bytes" of the data sent so far are kept in STATE_DIR/served-gap
  noise   a file of 4 MiB that reads whole, each of its first 64 READ replies sent after 1 MiB on
          the channel's error stream (64 MiB in all)
"""
import asyncio
import os
import struct
import sys

import asyncssh

STALL_AFTER = 1024 * 1024
LIMITS_FILE = 3 * 1024 * 1024
LIMITS_READ = 256 * 1024
GAP_FILE = 64 * 1024 * 1024
NOISE_FILE = 4 * 1024 * 1024
NOISE_BLOCKS = 64
CHATTER_ROUNDS = 1500
STATE = ""


def packet(kind, body):
    return struct.pack(">IB", len(body) + 1, kind) + body


def string(b):
    return struct.pack(">I", len(b)) + b


class HostileSftp(asyncssh.SSHServerSession):
    def __init__(self, scenario):
        self._scenario = scenario
        self._chan = None
        self._buf = b""
        self._replies = 0
        self._bytes = 0
        self._chatter = None
        self._noise = 0

    def connection_made(self, chan):
        self._chan = chan

    def subsystem_requested(self, subsystem):
        return subsystem == "sftp"

    def data_received(self, data, datatype):
        self._buf += data
        while len(self._buf) >= 4:
            n = struct.unpack(">I", self._buf[:4])[0]
            if len(self._buf) < 4 + n:
                return
            body, self._buf = self._buf[4:4 + n], self._buf[4 + n:]
            self._answer(body[0], body[1:])

    def _answer(self, kind, rest):
        if kind == 1:  # INIT
            extensions = string(b"limits@openssh.com") + string(b"1") if self._scenario == "limits" else b""
            self._chan.write(packet(2, struct.pack(">I", 3) + extensions))
            return
        rid = rest[:4]
        rid_value = struct.unpack(">I", rid)[0]
        if self._scenario == "huge":
            self._chan.write(struct.pack(">I", 64 << 20) + bytes([101]) + rid + b"x" * 64)
        elif self._scenario == "badid":
            self._chan.write(packet(101, struct.pack(">II", rid_value + 1000, 0) + string(b"") + string(b"")))
        elif kind == 200:  # EXTENDED: limits@openssh.com
            self._chan.write(packet(201, rid + struct.pack(">QQQQ", 64 << 20, 64 << 20, 64 << 20, 0)))
        elif kind == 5 and self._scenario == "limits":
            hlen = struct.unpack(">I", rest[4:8])[0]
            offset, length = struct.unpack(">QI", rest[8 + hlen:8 + hlen + 12])
            if length > LIMITS_READ:
                self._chan.write(packet(101, rid + struct.pack(">I", 4) + string(b"read too long") + string(b"")))
            elif offset >= LIMITS_FILE:
                self._chan.write(packet(101, rid + struct.pack(">I", 1) + string(b"") + string(b"")))
            else:
                self._chan.write(packet(103, rid + string(b"L" * min(length, LIMITS_FILE - offset))))
        elif kind == 5 and self._scenario == "gap":
            hlen = struct.unpack(">I", rest[4:8])[0]
            offset, length = struct.unpack(">QI", rest[8 + hlen:8 + hlen + 12])
            if offset >= GAP_FILE:
                self._chan.write(packet(101, rid + struct.pack(">I", 1) + string(b"") + string(b"")))
            elif offset > 0:
                size = min(length, GAP_FILE - offset)
                self._chan.write(packet(103, rid + string(b"g" * size)))
                self._replies += 1
                self._bytes += size
                with open(os.path.join(STATE, "served-gap"), "w") as f:
                    f.write("%d %d" % (self._replies, self._bytes))
        elif kind == 5 and self._scenario == "noise":
            hlen = struct.unpack(">I", rest[4:8])[0]
            offset, length = struct.unpack(">QI", rest[8 + hlen:8 + hlen + 12])
            if self._noise < NOISE_BLOCKS:
                self._noise += 1
                self._chan.write_stderr(b"e" * (1 << 20))
            if offset >= NOISE_FILE:
                self._chan.write(packet(101, rid + struct.pack(">I", 1) + string(b"") + string(b"")))
            else:
                self._chan.write(packet(103, rid + string(b"E" * min(length, NOISE_FILE - offset))))
        elif kind == 3:  # OPEN
            self._chan.write(packet(102, rid + string(b"h")))
        elif kind == 5:  # READ
            hlen = struct.unpack(">I", rest[4:8])[0]
            offset, length = struct.unpack(">QI", rest[8 + hlen:8 + hlen + 12])
            if offset < STALL_AFTER:
                self._chan.write(packet(103, rid + string(b"s" * min(length, STALL_AFTER - offset))))
            elif self._scenario == "chatter" and self._chatter is None:
                self._chatter = asyncio.ensure_future(self._chat())
        elif kind == 4:  # CLOSE
            self._chan.write(packet(101, rid + struct.pack(">I", 0) + string(b"") + string(b"")))
        else:
            self._chan.write(packet(101, rid + struct.pack(">I", 4) + string(b"unsupported") + string(b"")))


    async def _chat(self):
        conn = self._chan.get_extra_info("connection")
        for _ in range(CHATTER_ROUNDS):
            if self._chan.is_closing():
                return
            conn.send_debug("d" * 8000)
            await asyncio.sleep(0.02)

    def connection_lost(self, exc):
        if self._chatter is not None:
            self._chatter.cancel()


class Server(asyncssh.SSHServer):
    def __init__(self):
        self._user = ""

    def begin_auth(self, username):
        self._user = username
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return True

    def session_requested(self):
        return HostileSftp(self._user)


async def main(state):
    key = asyncssh.generate_private_key("ssh-ed25519")
    with open(os.path.join(state, "host.pub"), "wb") as f:
        f.write(key.export_public_key())
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, server_host_keys=[key], encoding=None,
                                          keepalive_interval=0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(state, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(state, "port.tmp"), os.path.join(state, "port"))
    await asyncio.Event().wait()


if __name__ == "__main__":
    STATE = sys.argv[1]
    asyncio.run(main(sys.argv[1]))
