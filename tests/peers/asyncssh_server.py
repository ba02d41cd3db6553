#!/usr/bin/python3
"""A scripted SSH server for the dialer's tests: the login name picks the scenario.

  twoq          keyboard-interactive with two questions; any two answers sign in
  pwtwice       keyboard-interactive asking "Password:" again whatever the answer
  code          keyboard-interactive asking "Code:"; any answer signs in
  manyq         keyboard-interactive asking 257 questions at once
  endless       keyboard-interactive asking "Code:" again after every answer, for ever
  silent        password sign-in that never answers once the password is sent
  disconnect-N  disconnects with reason code N at the first sign-in request
  nostatus      password sign-in; a command gets one line of output, then its channel is closed
                without an exit status or signal
  fwd-late      password sign-in; a forward (direct-tcpip) is answered only after 4 seconds, and
                "late forward closed" is printed when the client then closes it
  fwd-refuse3   password sign-in; a forward is refused with reason code 3
  anything else password sign-in with the password from the file named on the command line; answers
                global requests (keepalive@openssh.com included) with a failure

Every user's SFTP subsystem lists any folder as the names "a/b", "..", ".", "", "nul\\0name" and
"ok": a server that sends names a client must not pass on; except for the user
  biglisting    whose folders hold 18,000 names of 4,000 bytes (72 MB of names)
  emptynames    whose listings answer every READDIR with a reply of no names and never end
  dropafterlist whose connection is closed by the server once its first listing has ended
  droponlist    whose connection is closed by the server whenever a folder is opened for listing
  endlesstree   whose every folder holds one folder, "sub", however deep it is listed

Later scenarios add a name here, not a fixture.
"""
import asyncio
import os
import sys

import asyncssh


class NoStatusSession(asyncssh.SSHServerSession):
    def __init__(self):
        self._chan = None

    def connection_made(self, chan):
        self._chan = chan

    def exec_requested(self, command):
        return True

    def session_started(self):
        self._chan.write("partial output\n")
        self._chan.close()


class LateForwardSession(asyncssh.SSHTCPSession):
    def connection_lost(self, exc):
        print("late forward closed", flush=True)


async def late_forward():
    await asyncio.sleep(4)
    return LateForwardSession()


class Server(asyncssh.SSHServer):
    def __init__(self, password):
        self._password = password
        self._conn = None
        self._user = ""

    def connection_made(self, conn):
        self._conn = conn

    def begin_auth(self, username):
        self._user = username
        if username.startswith("disconnect-"):
            raise asyncssh.DisconnectError(int(username.split("-", 1)[1] or "2"), "scenario disconnect")
        return True

    # Sessions are chosen here rather than through create_server's factories: with a factory
    # there, asyncssh never asks this method, and every session would be the SFTP one.
    def session_requested(self):
        if self._user == "nostatus":
            return NoStatusSession()
        return asyncssh.stream.SSHServerStreamSession(None, HostileNamesSFTP, asyncssh.sftp.MIN_SFTP_VERSION)

    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        if self._user == "fwd-refuse3":
            raise asyncssh.ChannelOpenError(3, "scenario refusal")
        if self._user == "fwd-late":
            return late_forward()
        return False

    def password_auth_supported(self):
        return self._user not in ("twoq", "pwtwice", "code", "manyq", "endless")

    async def validate_password(self, username, password):
        if username == "silent":
            await asyncio.sleep(3600)
        return password == self._password

    def kbdint_auth_supported(self):
        return self._user in ("twoq", "pwtwice", "code", "manyq", "endless")

    def get_kbdint_challenge(self, username, lang, submethods):
        if username == "manyq":
            return ("", "", "", [("Q%d: " % i, True) for i in range(257)])
        if username == "twoq":
            return ("Two questions", "Answer both", "", [("First code: ", True), ("Second code: ", False)])
        if username == "pwtwice":
            return ("", "", "", [("Password:", False)])
        return ("", "", "", [("Code:", True)])

    def validate_kbdint_response(self, username, responses):
        if username == "endless":
            return ("", "", "", [("Code:", True)])
        if username == "pwtwice":
            return ("", "", "", [("Password:", False)])
        if username == "twoq":
            return len(responses) == 2
        return len(responses) == 1


class HostileNamesSFTP(asyncssh.SFTPServer):
    def listdir(self, path):
        user = self._chan.get_extra_info("username")
        if user == "droponlist":
            self._chan.get_connection().abort()
            return []
        if user == "dropafterlist":
            self._chan.set_extra_info(listed=True)
        if user == "biglisting":
            filler = b"x" * 3994
            return [asyncssh.SFTPName(b"%06d" % i + filler, longname=b"-", attrs=asyncssh.SFTPAttrs(size=1))
                    for i in range(18000)]
        if user == "endlesstree":
            return [asyncssh.SFTPName(b"sub", attrs=asyncssh.SFTPAttrs(permissions=0o040755, mtime=1700000000))]
        names = [b"a/b", b"..", b".", b"", b"nul\0name", b"ok"]
        return [asyncssh.SFTPName(n, attrs=asyncssh.SFTPAttrs(size=1, permissions=0o100644, mtime=1700000000))
                for n in names]


_readdir = asyncssh.sftp.SFTPServerHandler._packet_handlers[asyncssh.sftp.FXP_READDIR]


async def readdir_or_nothing(handler, packet):
    if handler._server.channel.get_extra_info("username") == "emptynames":
        return [], False
    return await _readdir(handler, packet)


asyncssh.sftp.SFTPServerHandler._packet_handlers[asyncssh.sftp.FXP_READDIR] = readdir_or_nothing

_close = asyncssh.sftp.SFTPServerHandler._packet_handlers[asyncssh.sftp.FXP_CLOSE]


async def close_then_drop(handler, packet):
    result = await _close(handler, packet)
    chan = handler._server.channel
    if chan.get_extra_info("username") == "dropafterlist" and chan.get_extra_info("listed"):
        # The reply to the close goes out first; then the connection ends.
        asyncio.get_event_loop().call_later(0.2, chan.get_connection().close)
    return result


asyncssh.sftp.SFTPServerHandler._packet_handlers[asyncssh.sftp.FXP_CLOSE] = close_then_drop


async def main(port, key_path, password):
    await asyncssh.create_server(lambda: Server(password), "127.0.0.1", port,
                                 server_host_keys=[key_path], keepalive_interval=0)
    print("listening", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write(str(os.getpid()))
    with open(sys.argv[3]) as f:
        password = f.read().strip()
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], password))
