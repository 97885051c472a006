#!/usr/bin/env python3
"""An HTTPS server that misbehaves on purpose, for the HTTP session's tests.

    fault_server.py --cert PEM --key KEY --port-file FILE [--www DIR]

It listens on 127.0.0.1 and, where the system allows it, on 127.0.0.2 at the
same port; the certificate covers 127.0.0.1 and localhost only, so the second
address offers a certificate for another host. The port is written to FILE
once both listeners accept connections. Every connection runs on a thread of
its own, so a stalled answer never holds up another request. It serves until
it is killed.

Routes:
    /ok              200 "ok\\n"
    /redirect        302 to /ok, its own body chunked
    /loop            302 to /loop, for ever
    /to-http         302 to http://127.0.0.1:PORT/ok
    /stall-headers   reads the request, then answers nothing until the client leaves
    /stall-body      announces 1000 bytes, sends 500, then waits until the client leaves
    /reset-body      announces 1000 bytes, sends 500, then resets the connection
    /short-body      announces 1000 bytes, sends 10, then closes the connection
    /trickle?count=N&interval_ms=M
                     N bytes (default 20), one every M ms (default 50)
    /no-head         405 to HEAD, 200 "body\\n" to GET
    /status.txt      503
    /echo-headers    200; the body is the request's header lines as received
    /peer-port       200; the body is the client's port, which tells connections apart
    /invalid-utf8    200; a body with bytes that are not UTF-8
    /content-length?value=V
                     200 with a body of 30 bytes under the header
                     "Content-Length: V", V written exactly as given (for
                     lengths that are not whole numbers), then the
                     connection closes
    /downloads/varnow-engine/<behaviour>.zip
                     a small valid engine archive (VarnowEngine.exe and
                     readme.txt), served as <behaviour> says:
        head405      405 to HEAD, 200 with the archive to GET
        headstall    HEAD answers nothing until the client leaves; GET 200
        nolength     chunked, without Content-Length (HEAD likewise, bodiless)
        reset        HEAD 200; GET sends the headers and half the archive,
                     then resets the connection
        stallbody    HEAD 200; GET sends half the archive, then waits until
                     the client leaves
        stallpiece   HEAD 200, announcing a larger archive of 1 MiB that does
                     not compress; GET sends its first 384 KiB, more than
                     one download piece, then waits until the client leaves
        short        HEAD 200; Content-Length announces more than the whole
                     archive that is sent, then the connection closes
        long         the archive's length announced, the archive and 64 KiB
                     more sent, then the connection closes
        endless      chunked, without Content-Length; GET sends blocks of
                     "x" until the client leaves (1 GiB at most)
        endlesslength  the same under "Content-Length: 2**62"
        bomb         a valid archive of a few hundred KiB whose one file
                     unpacks to 64 MiB of zeros
        zeros        no archive at all: 1 MiB of zeros without Content-Length
                     or chunks, the body ended by closing the connection
    /downloads/varnow-launcher/<behaviour>.zip
                     the same archives and behaviours, for the launcher's update
    /gated/<site>/<path>
                     the file <path> of the site folder <site> below the
                     document root (--www), 404 when there is none. Once the
                     site holds a file "gated", each request for a file under
                     changelogs/ reads the file on arrival, appends its number
                     (1, 2, ...) and <path> to the site's "arrivals" and
                     answers only once the site holds "release-<number>" or
                     "release-all", or not at all when the client leaves first.
                     A site that holds "chunked" sends every file without a
                     Content-Length.
    /ranged/<site>/<path>
                     the file <path> of the site folder <site>, as a server
                     that continues downloads does: a strong ETag from the
                     file's size and time, Last-Modified, "Accept-Ranges:
                     bytes", and "Range: bytes=N-" or "bytes=N-M" answered with 206 unless an
                     "If-Range" names another version of the file; 412 to an
                     "If-Match" that is not the ETag, or an
                     "If-Unmodified-Since" that is not the Last-Modified. Each
                     GET appends a line to the site's "requests":
                     "range=<Range or -> if-range=<If-Range or ->
                     if-match=<If-Match, else If-Unmodified-Since, or ->
                     status=<code> sent=<body bytes>". Files in the site
                     change the answers:
        no-etag      Last-Modified is the only validator
        ignore-range every GET is answered whole with 200
        wrong-range  a range is answered with 206 and the whole body, its
                     Content-Range starting at 0
        cut-at       holds a byte offset: the next answer that reaches it
                     sends the body up to it, then resets the connection; the
                     file is removed then, so this happens once
        stall-at     holds a byte offset: every answer sends the body up to
                     it, then waits until the client leaves
        stall-every  holds a byte count: every answer sends that many bytes
                     of its body, then waits until the client leaves
        rate         holds bytes per second: every answer sends its body at
                     that rate, as a server that caps each connection
        hold-at      holds a byte offset: the next answer that reaches it
                     sends the body up to it, then waits until the site holds
                     "release" (or the client leaves) and sends the rest, or
                     resets the connection when "release" reads "reset"; both
                     files are removed then, so this happens once
        busy         holds "COUNT SECONDS": the next COUNT requests (GET or
                     HEAD) are answered 503 with "Retry-After: SECONDS"
        flip-at      holds a byte offset: every answer sends the byte there
                     with its bits inverted, the length unchanged, as a
                     proxy that damages or forges bytes would
        range-cap    holds a byte count: a 206 carries at most that many
                     bytes, its Content-Range ending there, as servers and
                     CDNs that cap their range answers do
        range-total  holds a byte count: a 206's Content-Range names it as
                     the file's length, whatever the file's size
        range-to-end a closed range "bytes=A-B" is answered from A to the
                     file's end, as some simple servers do
        replace-before-body
                     holds the name of another file of the site: the first
                     GET without a Range, or with an open one, first moves
                     that file over the one asked for (a new ETag), as a
                     publisher replacing the file between requests; the
                     marker is removed then, so this happens once
"""

import argparse
import fcntl
import functools
import io
import os
import random
import select
import socket
import ssl
import struct
import sys
import termios
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# A client that never leaves must not keep a thread for ever.
LONGEST_STALL_S = 300
INVALID_UTF8 = b"ok \xff\xfe end \xc3"
ARCHIVE_PREFIX = "/downloads/varnow-engine/"
LAUNCHER_ARCHIVE_PREFIX = "/downloads/varnow-launcher/"
GATED_PREFIX = "/gated/"
RANGED_PREFIX = "/ranged/"
# Arrivals are numbered per site folder.
ARRIVALS_LOCK = threading.Lock()


def engine_archive():
    """A small, valid archive, the same bytes at every start."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in (
            ("VarnowEngine.exe", b"MZ served by the fault server\n" * 40),
            ("readme.txt", b"served by the fault server\n"),
        ):
            archive.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data)
    return buffer.getvalue()


ENGINE_ARCHIVE = engine_archive()
# How much an endless body sends at most, in blocks of 64 KiB: 1 GiB.
ENDLESS_BLOCKS = 16384
BOMB_SIZE = 64 * 1024 * 1024
ZEROS_SIZE = 1024 * 1024


@functools.cache
def bomb_archive():
    """An archive whose one file of zeros unpacks to BOMB_SIZE bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo("VarnowEngine.exe", date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, bytes(BOMB_SIZE))
    return buffer.getvalue()


@functools.cache
def large_archive():
    """An archive of 1 MiB that does not compress, the same bytes at every start."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        info = zipfile.ZipInfo("VarnowEngine.exe", date_time=(2020, 1, 1, 0, 0, 0))
        archive.writestr(info, random.Random(0).randbytes(1024 * 1024))
    return buffer.getvalue()


def unacknowledged_bytes(sock):
    """Bytes sent but not yet acknowledged by the peer (Linux); 0 where unknown."""
    try:
        outq = fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
        return struct.unpack("i", outq)[0]
    except (OSError, AttributeError):
        return 0


class Handler(BaseHTTPRequestHandler):
    # Keep-alive, so that clients can reuse connections as with a real server.
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location):
        self.answer(302, headers=[("Location", location)])

    def chunked_redirect(self, location):
        # A length that means nothing for the answer that follows.
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(b"0\r\n\r\n")

    def partial(self, announced, sent):
        self.send_response(200)
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.write(b"x" * sent)
        self.wfile.flush()

    def wait_until_client_leaves(self):
        deadline = time.monotonic() + LONGEST_STALL_S
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if not readable:
                continue
            try:
                if not self.connection.recv(4096):
                    break
            except (OSError, ssl.SSLError):
                break
        self.close_connection = True

    def reset(self):
        # Closing with unsent data would throw that data away; wait until the
        # client's system has acknowledged every byte, so that the client sees
        # the headers and part of the body before the reset.
        deadline = time.monotonic() + LONGEST_STALL_S
        while unacknowledged_bytes(self.connection) > 0 and time.monotonic() < deadline:
            time.sleep(0.005)
        # Linger 0 makes close send RST instead of the orderly FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def raw_length(self, value):
        self.send_response(200)
        self.send_header("Content-Length", value)
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(b"x" * 30)
        self.close_connection = True

    def trickle(self, query):
        count = int(query.get("count", ["20"])[0])
        interval = int(query.get("interval_ms", ["50"])[0]) / 1000.0
        self.send_response(200)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        self.wfile.flush()
        for _ in range(count):
            time.sleep(interval)
            self.wfile.write(b"t")
            self.wfile.flush()

    def archive_headers(self, status, length=None, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", "application/zip")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(ENGINE_ARCHIVE) if length is None else length))
        self.end_headers()

    def endless(self, chunked):
        block = b"x" * 65536
        framed = f"{len(block):x}\r\n".encode("ascii") + block + b"\r\n" if chunked else block
        try:
            for _ in range(ENDLESS_BLOCKS):
                self.wfile.write(framed)
        except (OSError, ssl.SSLError):
            pass  # the client left
        self.close_connection = True

    def archive(self, behaviour):
        """One of the archive routes; False when `behaviour` names none."""
        half = ENGINE_ARCHIVE[: len(ENGINE_ARCHIVE) // 2]
        head = self.command == "HEAD"
        if behaviour == "head405":
            if head:
                self.answer(405, headers=[("Allow", "GET")])
            else:
                self.answer(200, ENGINE_ARCHIVE, headers=[("Content-Type", "application/zip")])
        elif behaviour == "headstall":
            if head:
                self.wait_until_client_leaves()
            else:
                self.answer(200, ENGINE_ARCHIVE, headers=[("Content-Type", "application/zip")])
        elif behaviour == "nolength":
            self.archive_headers(200, chunked=True)
            if not head:
                # Several chunks, so that the client has to join them.
                step = max(1, len(ENGINE_ARCHIVE) // 3)
                for start in range(0, len(ENGINE_ARCHIVE), step):
                    chunk = ENGINE_ARCHIVE[start : start + step]
                    self.wfile.write(f"{len(chunk):x}\r\n".encode("ascii") + chunk + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
        elif behaviour == "reset":
            self.archive_headers(200)
            if not head:
                self.wfile.write(half)
                self.wfile.flush()
                self.reset()
        elif behaviour == "stallbody":
            self.archive_headers(200)
            if not head:
                self.wfile.write(half)
                self.wfile.flush()
                self.wait_until_client_leaves()
        elif behaviour == "stallpiece":
            self.archive_headers(200, length=len(large_archive()))
            if not head:
                self.wfile.write(large_archive()[: 384 * 1024])
                self.wfile.flush()
                self.wait_until_client_leaves()
        elif behaviour == "short":
            # The whole archive arrives, so only the broken promise can fail the transfer.
            self.archive_headers(200, length=2 * len(ENGINE_ARCHIVE))
            if not head:
                self.wfile.write(ENGINE_ARCHIVE)
                self.wfile.flush()
                self.close_connection = True
        elif behaviour == "long":
            self.archive_headers(200)
            if not head:
                self.wfile.write(ENGINE_ARCHIVE + b"\0" * 65536)
                self.wfile.flush()
                self.close_connection = True
        elif behaviour in ("endless", "endlesslength"):
            self.archive_headers(200, length=2**62 if behaviour == "endlesslength" else None,
                                 chunked=behaviour == "endless")
            if not head:
                self.endless(chunked=behaviour == "endless")
        elif behaviour == "zeros":
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Connection", "close")
            self.end_headers()
            if not head:
                self.wfile.write(bytes(ZEROS_SIZE))
                self.wfile.flush()
            self.close_connection = True
        elif behaviour == "bomb":
            self.answer(200, bomb_archive(), headers=[("Content-Type", "application/zip")])
        else:
            return False
        return True

    def gated(self, rest):
        """Serves a file of a site folder; see /gated/ in the module's notes."""
        www = os.path.realpath(self.server.www)
        site_name, _, relative = rest.partition("/")
        site = os.path.realpath(os.path.join(www, site_name))
        target = os.path.realpath(os.path.join(site, relative))
        if os.path.dirname(site) != www or not target.startswith(site + os.sep) or not os.path.isfile(target):
            self.answer(404, b"not found\n")
            return
        with open(target, "rb") as f:
            body = f.read()
        if relative.startswith("changelogs/") and os.path.exists(os.path.join(site, "gated")):
            with ARRIVALS_LOCK:
                arrivals = os.path.join(site, "arrivals")
                number = 1
                if os.path.exists(arrivals):
                    with open(arrivals, encoding="utf-8") as f:
                        number += sum(1 for _ in f)
                with open(arrivals, "a", encoding="utf-8") as f:
                    f.write(f"{number} {relative}\n")
            releases = [os.path.join(site, f"release-{number}"), os.path.join(site, "release-all")]
            deadline = time.monotonic() + LONGEST_STALL_S
            while not any(os.path.exists(release) for release in releases):
                if time.monotonic() > deadline or self.client_left(0.02):
                    self.close_connection = True
                    return
        if os.path.exists(os.path.join(site, "chunked")):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if self.command != "HEAD":
                step = 65536
                for start in range(0, len(body), step):
                    chunk = body[start : start + step]
                    self.wfile.write(f"{len(chunk):x}\r\n".encode("ascii") + chunk + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            return
        self.answer(200, body)

    def site_file(self, rest):
        """(site folder, file) of /gated/ and /ranged/ paths; None outside the document root."""
        www = os.path.realpath(self.server.www)
        site_name, _, relative = rest.partition("/")
        site = os.path.realpath(os.path.join(www, site_name))
        target = os.path.realpath(os.path.join(site, relative))
        if os.path.dirname(site) != www or not target.startswith(site + os.sep) or not os.path.isfile(target):
            return None
        return site, target

    def ranged(self, rest):
        """Serves a file of a site folder with ranges; see /ranged/ in the module's notes."""
        found = self.site_file(rest)
        if found is None:
            self.answer(404, b"not found\n")
            return
        site, target = found

        def marker(name):
            path = os.path.join(site, name)
            if not os.path.exists(path):
                return None
            with open(path, encoding="ascii") as f:
                return f.read().strip()

        asked = self.headers.get("Range")
        with ARRIVALS_LOCK:
            replacement = marker("replace-before-body")
            if self.command == "GET" and replacement is not None and (asked is None or asked.endswith("-")):
                os.replace(os.path.join(site, replacement), target)
                os.remove(os.path.join(site, "replace-before-body"))
        with open(target, "rb") as f:
            body = f.read()
        flip = marker("flip-at")
        if flip is not None and int(flip) < len(body):
            at = int(flip)
            body = body[:at] + bytes([body[at] ^ 0xFF]) + body[at + 1 :]
        info = os.stat(target)
        etag = f'"{info.st_size:x}-{info.st_mtime_ns:x}"'
        modified = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(info.st_mtime))
        validator = modified if marker("no-etag") is not None else etag
        if_range = self.headers.get("If-Range")
        status, start = 200, 0
        retry_after = None
        with ARRIVALS_LOCK:
            busy = marker("busy")
            if busy is not None:
                count, seconds = busy.split()
                if int(count) > 0:
                    with open(os.path.join(site, "busy"), "w", encoding="ascii") as f:
                        f.write(f"{int(count) - 1} {seconds}\n")
                    retry_after = seconds
        if retry_after is not None:
            if self.command == "GET":
                self.log_request_line(site, asked, if_range, 503, 0)
            self.answer(503, b"busy\n", headers=[("Retry-After", retry_after)])
            return
        if_match = self.headers.get("If-Match")
        if_unmodified = self.headers.get("If-Unmodified-Since")
        if (if_match is not None and (marker("no-etag") is not None or if_match != etag)) or (
            if_unmodified is not None and if_unmodified != modified
        ):
            if self.command == "GET":
                self.log_request_line(site, asked, if_range, 412, 0)
            self.answer(412, b"precondition failed\n")
            return
        stop = len(body)
        if (
            asked is not None
            and asked.startswith("bytes=")
            and marker("ignore-range") is None
            and (if_range is None or if_range == validator)
        ):
            first, _, last = asked[len("bytes=") :].partition("-")
            start = int(first)
            if last:
                stop = min(stop, int(last) + 1)
            if start >= len(body) or start >= stop:
                self.log_request_line(site, asked, if_range, 416, 0)
                self.answer(416, headers=[("Content-Range", f"bytes */{len(body)}")])
                return
            status = 206
            if marker("wrong-range") is not None:
                start, stop = 0, len(body)
            if marker("range-to-end") is not None:
                stop = len(body)
            cap = marker("range-cap")
            if cap is not None:
                stop = min(stop, start + int(cap))
        self.send_response(status)
        self.send_header("Content-Length", str(stop - start))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Last-Modified", modified)
        if marker("no-etag") is None:
            self.send_header("ETag", etag)
        if status == 206:
            total = marker("range-total") or len(body)
            self.send_header("Content-Range", f"bytes {start}-{stop - 1}/{total}")
        self.end_headers()
        if self.command == "HEAD":
            return
        cut, stall, every = marker("cut-at"), marker("stall-at"), marker("stall-every")
        hold = marker("hold-at")
        end = stop
        if hold is not None and start < int(hold) < end:
            os.remove(os.path.join(site, "hold-at"))
            self.hold_then_finish(site, body, start, int(hold), stop, asked, if_range, status)
            return
        if cut is not None and start < int(cut) < end:
            end = int(cut)
            os.remove(os.path.join(site, "cut-at"))
        elif stall is not None and start < int(stall) < end:
            end = int(stall)
        elif every is not None and start + int(every) < end:
            end = start + int(every)
            cut, stall = None, every
        else:
            cut = stall = None
        rate = marker("rate")
        sent = 0
        try:
            if rate is None:
                self.wfile.write(body[start:end])
                self.wfile.flush()
                sent = end - start
            else:
                # A twentieth of a second's worth at a time.
                step = max(1, int(rate) // 20)
                for at in range(start, end, step):
                    if at > start:
                        time.sleep(0.05)
                    self.wfile.write(body[at : min(end, at + step)])
                    self.wfile.flush()
                    sent = min(end, at + step) - start
        finally:
            self.log_request_line(site, asked, if_range, status, sent if rate is not None else end - start)
        if cut is not None:
            self.reset()
        elif stall is not None:
            self.wait_until_client_leaves()

    def hold_then_finish(self, site, body, start, hold, stop, asked, if_range, status):
        """Sends body[start:hold], waits for the site's "release", then the rest or a reset."""
        sent = 0
        try:
            self.wfile.write(body[start:hold])
            self.wfile.flush()
            sent = hold - start
            release = os.path.join(site, "release")
            deadline = time.monotonic() + LONGEST_STALL_S
            while not os.path.exists(release):
                if self.client_left(0.01) or time.monotonic() > deadline:
                    return
            with open(release, encoding="ascii") as f:
                reset = f.read().strip() == "reset"
            os.remove(release)
            if reset:
                self.reset()
                return
            self.wfile.write(body[hold:stop])
            self.wfile.flush()
            sent = stop - start
        finally:
            self.log_request_line(site, asked, if_range, status, sent)

    def log_request_line(self, site, asked, if_range, status, sent):
        condition = self.headers.get("If-Match") or self.headers.get("If-Unmodified-Since") or "-"
        with ARRIVALS_LOCK, open(os.path.join(site, "requests"), "a", encoding="ascii") as f:
            f.write(
                f"range={asked or '-'} if-range={if_range or '-'} if-match={condition.replace(' ', '_')} "
                f"status={status} sent={sent}\n"
            )

    def client_left(self, wait_s):
        readable, _, _ = select.select([self.connection], [], [], wait_s)
        if not readable:
            return False
        try:
            return not self.connection.recv(4096)
        except (OSError, ssl.SSLError):
            return True

    def route(self):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        port = self.server.server_address[1]
        if path == "/ok":
            self.answer(200, b"ok\n")
        elif path == "/redirect":
            self.chunked_redirect("/ok")
        elif path == "/loop":
            self.redirect("/loop")
        elif path == "/to-http":
            self.redirect(f"http://127.0.0.1:{port}/ok")
        elif path == "/stall-headers":
            self.wait_until_client_leaves()
        elif path == "/stall-body":
            self.partial(1000, 500)
            self.wait_until_client_leaves()
        elif path == "/reset-body":
            self.partial(1000, 500)
            self.reset()
        elif path == "/short-body":
            self.partial(1000, 10)
            self.close_connection = True
        elif path == "/trickle":
            self.trickle(query)
        elif path == "/no-head":
            if self.command == "HEAD":
                self.answer(405, headers=[("Allow", "GET")])
            else:
                self.answer(200, b"body\n")
        elif path == "/status.txt":
            self.answer(503, b"unavailable\n")
        elif path == "/echo-headers":
            self.answer(200, str(self.headers).encode("latin-1"))
        elif path == "/peer-port":
            self.answer(200, str(self.client_address[1]).encode("ascii"))
        elif path == "/invalid-utf8":
            self.answer(200, INVALID_UTF8)
        elif path == "/content-length":
            self.raw_length(parse_qs(url.query, keep_blank_values=True).get("value", [""])[0])
        elif (
            path.startswith(ARCHIVE_PREFIX)
            and path.endswith(".zip")
            and self.archive(path[len(ARCHIVE_PREFIX) : -len(".zip")])
        ):
            pass
        elif (
            path.startswith(LAUNCHER_ARCHIVE_PREFIX)
            and path.endswith(".zip")
            and self.archive(path[len(LAUNCHER_ARCHIVE_PREFIX) : -len(".zip")])
        ):
            pass
        elif path.startswith(RANGED_PREFIX) and self.server.www:
            self.ranged(path[len(RANGED_PREFIX) :])
        elif path.startswith(GATED_PREFIX) and self.server.www:
            self.gated(path[len(GATED_PREFIX) :])
        else:
            self.answer(404, b"not found\n")

    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, context, www):
        self.context = context
        self.www = www
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so that a
        # client that never completes it holds up nobody else.
        request.settimeout(LONGEST_STALL_S)
        # As real servers do: small writes such as a partial body leave at
        # once instead of waiting for the client's delayed acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return  # a client that rejects our certificate ends here
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except (OSError, ssl.SSLError):
            pass  # clients that hang up early are part of the tests
        finally:
            try:
                conn.close()
            except OSError:
                pass


def listen(context, www):
    """Binds 127.0.0.1 and, if possible, 127.0.0.2 at one port; returns the servers."""
    for _ in range(20):
        first = TlsServer(("127.0.0.1", 0), context, www)
        port = first.server_address[1]
        try:
            return [first, TlsServer(("127.0.0.2", port), context, www)]
        except OSError as error:
            first.server_close()
            if error.errno == getattr(os, "EADDRNOTAVAIL", None) or not sys.platform.startswith("linux"):
                return [TlsServer(("127.0.0.1", 0), context, www)]
    return [TlsServer(("127.0.0.1", 0), context, www)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--www", default="", help="document root of the /gated/ sites")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    servers = listen(context, args.www)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write(f"{servers[0].server_address[1]}\n")
    os.replace(temp, args.port_file)

    threading.Event().wait()


if __name__ == "__main__":
    main()
