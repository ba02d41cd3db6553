#!/usr/bin/env python3
"""A MySQL server that misbehaves on purpose, for the core's tests.

    hostile_mysql.py FD LOG MODE [ARG] [CERT KEY]

FD is a listening socket the test made and handed down. Every connection gets a greeting that
offers mysql_native_password (and TLS when CERT and KEY are given); then, by MODE:
  switch PLUGIN   the sign-in is switched to PLUGIN (mysql_clear_password, ...); whatever the
                  client answers is taken and refused.
  infile PATH     the sign-in succeeds; every query is answered with a request for the local
                  file PATH, and whatever the client sends back is refused.
  hold PATH       once the client asks for TLS, PATH.held is made and the TLS handshake waits
                  until PATH exists; then the sign-in succeeds and every query gets OK.
Everything each client sent after the greeting (after TLS is taken off) is appended to LOG in
hex, one line per packet. The server stops when its standard input closes.
"""
import os
import socket
import ssl
import struct
import sys
import threading
import time

fd, log_path, mode, arg = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
cert = sys.argv[5] if len(sys.argv) > 6 else None
key = sys.argv[6] if len(sys.argv) > 6 else None
log_lock = threading.Lock()

CAPS = (0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x80)  # 0x80: LOCAL FILES
CLIENT_SSL = 0x800


def log(data):
    with log_lock, open(log_path, "a") as f:
        f.write(data.hex() + "\n")


def read_packet(conn):
    head = b""
    while len(head) < 4:
        chunk = conn.recv(4 - len(head))
        if not chunk:
            return None, None
        head += chunk
    length = head[0] | head[1] << 8 | head[2] << 16
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            return None, None
        body += chunk
    return head[3], body


def send(conn, seq, payload):
    conn.sendall(struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload)


def ok_packet():
    return b"\x00\x00\x00\x02\x00\x00\x00"


def err_packet(text):
    return b"\xff" + struct.pack("<H", 1045) + b"#28000" + text.encode()


def serve(conn):
    try:
        caps = CAPS | (CLIENT_SSL if cert else 0)
        scramble = b"abcdefghijklmnopqrst"
        greeting = (b"\x0a" + b"5.5.5-10.11.0-MariaDB\x00" + struct.pack("<I", 7) + scramble[:8] + b"\x00"
                    + struct.pack("<H", caps & 0xFFFF) + b"\x2d" + struct.pack("<H", 2)
                    + struct.pack("<H", caps >> 16) + bytes([21]) + b"\x00" * 10 + scramble[8:] + b"\x00"
                    + b"mysql_native_password\x00")
        send(conn, 0, greeting)
        seq, body = read_packet(conn)
        if body is None:
            return
        if len(body) == 32 and struct.unpack("<I", body[:4])[0] & CLIENT_SSL and cert:
            if mode == "hold":
                open(arg + ".held", "w").close()
                while not os.path.exists(arg):
                    time.sleep(0.01)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            conn = context.wrap_socket(conn, server_side=True)
            seq, body = read_packet(conn)
            if body is None:
                return
        log(body)
        if mode == "switch":
            send(conn, seq + 1, b"\xfe" + arg.encode() + b"\x00" + scramble + b"\x00")
            while True:
                seq, body = read_packet(conn)
                if body is None:
                    return
                log(body)
                send(conn, seq + 1, err_packet("Access denied"))
        send(conn, seq + 1, ok_packet())
        while True:
            seq, body = read_packet(conn)
            if body is None or body[:1] == b"\x01":  # gone, or COM_QUIT
                return
            log(body)
            if mode == "infile" and body[:1] == b"\x03":  # COM_QUERY: ask for the file
                send(conn, seq + 1, b"\xfb" + arg.encode())
                seq, sent = read_packet(conn)
                if sent is None:
                    return
                log(sent)
                send(conn, seq + 1, err_packet("refused"))
            else:
                send(conn, seq + 1, ok_packet())
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(listener):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


listener = socket.socket(fileno=fd)
threading.Thread(target=accept_loop, args=(listener,), daemon=True).start()
sys.stdin.read()
os._exit(0)
