#!/usr/bin/env python3
"""A PostgreSQL server that asks every client for its password in clear text.

Listens on 127.0.0.1 at a free port, which it prints on its first line, and appends what each
client sends as its password to the file named by argv[1] (one line each). It then refuses the
login, so a client learns nothing more.
"""
import socket
import struct
import sys
import threading


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve(conn, log_path):
    try:
        with conn:
            conn.settimeout(20)
            while True:
                length, code = struct.unpack("!II", read_exact(conn, 8))
                body = read_exact(conn, length - 8)
                if code in (80877103, 80877104):  # SSL or GSS encryption request: not offered
                    conn.sendall(b"N")
                    continue
                break
            conn.sendall(b"R" + struct.pack("!II", 8, 3))  # AuthenticationCleartextPassword
            kind = read_exact(conn, 1)
            length = struct.unpack("!I", read_exact(conn, 4))[0]
            body = read_exact(conn, length - 4)
            if kind == b"p":
                with open(log_path, "ab") as log:
                    log.write(body.rstrip(b"\0") + b"\n")
            message = b"SFATAL\0C28P01\0Mpassword authentication failed\0\0"
            conn.sendall(b"E" + struct.pack("!I", len(message) + 4) + message)
    except (EOFError, OSError, struct.error):
        pass


def main():
    log_path = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
