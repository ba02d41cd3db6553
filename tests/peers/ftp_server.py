#!/usr/bin/python3
"""An FTP server for the transfer tests: plain FTP and explicit TLS (AUTH TLS) on one port, one
virtual user on a folder (and read-only anonymous access to it), a passive port range, every command logged.

  ftp_server.py PORT ROOT PASSWORD_FILE CERT KEY LOG PASV_FIRST PID_FILE
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class EagerTLSDataHandler(TLS_DTPHandler):
    """pyftpdlib closes a data connection that turns readable before its transfer command; a
    client that starts TLS on the data connection at once (curl does) would lose it mid-handshake.
    Stay readable until the handshake is done."""

    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


def main():
    port, root, password_file, cert, key, log, pasv_first, pid_file = sys.argv[1:9]
    with open(pid_file, "w") as f:
        f.write(str(os.getpid()))
    with open(password_file) as f:
        password = f.read().strip()
    logging.basicConfig(filename=log, level=logging.DEBUG)
    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", password, root, perm="elradfmwMT")
    # Anonymous sign-in may list and read, nothing more.
    authorizer.add_anonymous(root, perm="elr")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.dtp_handler = EagerTLSDataHandler
    handler.tls_control_required = False
    handler.tls_data_required = False
    first = int(pasv_first)
    handler.passive_ports = range(first, first + 40)
    handler.masquerade_address = "127.0.0.1"
    server = FTPServer(("127.0.0.1", int(port)), handler)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
