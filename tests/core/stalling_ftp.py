#!/usr/bin/python3
"""An FTP server that signs anyone in and then stops sending in the middle of every download.

  stalling_ftp.py PORT_FILE   writes the port it listens on (127.0.0.1) to PORT_FILE
"""
import socket
import sys
import threading
import time


def serve(conn):
    f = conn.makefile("rb")

    def send(text):
        conn.sendall((text + "\r\n").encode())

    send("220 stalling server")
    data = None
    while True:
        line = f.readline()
        if not line:
            return
        words = line.decode(errors="replace").strip().split(" ", 1)
        verb = words[0].upper()
        if verb == "USER":
            send("331 password please")
        elif verb == "PASS":
            send("230 signed in")
        elif verb == "PWD":
            send('257 "/" is the current folder')
        elif verb in ("EPSV", "PASV"):
            data = socket.socket()
            data.bind(("127.0.0.1", 0))
            data.listen(1)
            port = data.getsockname()[1]
            if verb == "EPSV":
                send("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif verb == "TYPE":
            send("200 type set")
        elif verb == "SIZE":
            send("213 1000000")
        elif verb == "MDTM":
            send("213 20260101000000")
        elif verb == "REST":
            send("350 restarting")
        elif verb == "RETR":
            send("150 sending")
            d, _ = data.accept()
            d.sendall(b"x" * 1000)
            time.sleep(3600)
        elif verb == "QUIT":
            send("221 bye")
            return
        else:
            send("502 not here")


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(sys.argv[1] + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(sys.argv[1] + ".part", sys.argv[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
