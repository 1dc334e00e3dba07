#!/usr/bin/env python3
"""End-to-end test of driftharbour-record against a real Icecast 2.4 server.

Everything runs on 127.0.0.1: an Icecast server in a temporary directory,
sources that stream generated audio in real time (ffmpeg for MP3 and AAC, a
thread of this script for a chained Ogg Vorbis stream), the recorders under
test and a capture client of our own on every mount. The capture is the
ground truth: every byte the recorders write must be a slice of the audio the
server sent, cut at the titles the server announced.

The runs, one after the other: MP3 and AAC mounts with titles from Icecast's
admin interface; an MP3 mount with a burst on connect, where Icecast drops
the recorder's connection and the recorder must join the new one without a
byte twice or missing; an Ogg mount whose titles come in the stream's own
comment headers. Meanwhile a recorder asks for a mount that does not exist.

    icecast_e2e.py --recorder PATH    test the recorder at PATH
    icecast_e2e.py --self-test        test this harness with its built-in
                                      Python reference recorder

Exit status: 0 passed, 1 failed, 77 skipped (icecast2 or ffmpeg missing).
Set DRIFTHARBOUR_E2E_KEEP=1 to keep the temporary directory for inspection.
"""

import argparse
import base64
import grp
import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree
from collections import namedtuple

kSkipStatus = 77
kMount = "/stream.mp3"
kAacMount = "/stream.aac"
kBurstMount = "/burst.mp3"
kOggMount = "/stream.ogg"
kMissingMount = "/missing.mp3"
kSourcePassword = "e2e-source-secret"
kAdminUser = "admin"
kAdminPassword = "e2e-admin-secret"
# Titles in the order the server announces them; the third repeats the first
# and so must land in "<title>(1).mp3".
kTitles = ["Song Alpha", "Song Bravo", "Song Alpha", "Song Charlie"]
kExpectedNames = ["Song Alpha.mp3", "Song Bravo.mp3", "Song Alpha(1).mp3", "Song Charlie.mp3"]
# A new listener on this mount first gets this much of what the server sent
# before, as players expect; a reconnecting recorder sees it a second time.
kBurstSize = 65536
kBurstTitle = "Song Delta"
# The chained Ogg stream: (ARTIST, TITLE, seconds, the file it must land in).
# The lead-in plays while the listeners connect and the lead-out while the
# recorder stops; the songs between must arrive whole. Their comments cover
# every way a file gets its name.
kOggSongs = [
    ("Harbour Pilots", "Lead In", 4, "Harbour Pilots - Lead In.ogg"),
    ("Harbour Pilots", "Song Echo", 4, "Harbour Pilots - Song Echo.ogg"),
    (None, "Song Foxtrot", 4, "Song Foxtrot.ogg"),
    ("The Golf Quartet", None, 4, "The Golf Quartet.ogg"),
    ("Harbour Pilots", "Lead Out", 60, "Harbour Pilots - Lead Out.ogg"),
]
kOggSampleRate = 44100
# How long the recorder asking for a mount that does not exist runs.
kMissingDurationSeconds = 2
# Pause between two title changes, a few metadata intervals of audio.
kTitleSpacingSeconds = 4.0
# How long the recorder that stops on its own clock runs.
kTimedDurationSeconds = 8
# The generated source is long enough never to loop within one test run, so
# every audio slice occurs at most once in the capture.
kSourceSeconds = 180
# Generous limits for a slow, shared CI machine. They bound waits; nothing is
# asserted about speed.
kStartTimeout = 60.0
kEventTimeout = 90.0


def ExpectedNames(extension):
    return [name[:-len(".mp3")] + extension for name in kExpectedNames]


class TestFailure(Exception):
    pass


def Log(message):
    print(f"[e2e] {message}", flush=True)


def WaitUntil(predicate, timeout, what, poll=0.1):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TestFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(poll)


def LoopbackEnvironment():
    """The environment for every child: no proxy may divert a loopback request."""
    env = dict(os.environ)
    for name in ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "FTP_PROXY"):
        env.pop(name, None)
    env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
    return env


def TraversableByAll(path):
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def FreePort():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def PortListens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0):
            return True
    except OSError:
        return False


# --------------------------------------------------------------------------
# ICY demultiplexing, written independently of the program under test.

def ParseTitle(metadata):
    text = metadata.split(b"\0", 1)[0].decode("latin-1")
    match = re.search(r"StreamTitle='(.*?)';", text)
    return match.group(1) if match else ""


class IcyDemuxer:
    """Splits a response into header, audio and metadata.

    Feed() returns a list of events: ("audio", bytes) with audio in arbitrary
    pieces and ("metadata", bytes) for every non-empty metadata block.
    """

    def __init__(self):
        self.pending = bytearray()
        self.headerDone = False
        self.status = ""
        self.headers = {}
        self.metaint = 0
        self.untilMeta = 0

    def Feed(self, data):
        self.pending += data
        events = []
        if not self.headerDone:
            end = self.pending.find(b"\r\n\r\n")
            if end < 0:
                return events
            lines = self.pending[:end].decode("latin-1").split("\r\n")
            self.status = lines[0]
            for line in lines[1:]:
                key, _, value = line.partition(":")
                self.headers[key.strip().lower()] = value.strip()
            self.metaint = int(self.headers.get("icy-metaint", "0"))
            self.untilMeta = self.metaint
            del self.pending[:end + 4]
            self.headerDone = True
        while self.pending:
            if self.metaint == 0:
                events.append(("audio", bytes(self.pending)))
                self.pending.clear()
            elif self.untilMeta > 0:
                take = min(self.untilMeta, len(self.pending))
                events.append(("audio", bytes(self.pending[:take])))
                del self.pending[:take]
                self.untilMeta -= take
            else:
                length = self.pending[0] * 16
                if len(self.pending) < 1 + length:
                    break
                if length:
                    events.append(("metadata", bytes(self.pending[1:1 + length])))
                del self.pending[:1 + length]
                self.untilMeta = self.metaint
        return events


def OpenIcy(port, agent, mount=kMount, icy=True):
    connection = socket.create_connection(("127.0.0.1", port), timeout=10.0)
    request = (f"GET {mount} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
               f"User-Agent: {agent}\r\n" + ("Icy-MetaData: 1\r\n" if icy else "") + "\r\n")
    connection.sendall(request.encode("ascii"))
    connection.settimeout(0.5)
    return connection


kCaptureAgent = "driftharbour-e2e-capture"
kProbeAgent = "driftharbour-e2e-probe"


class Capture(threading.Thread):
    """Records a mount in parallel with the recorders: all audio bytes and,
    for every title the server announces, the audio offset where it starts.
    Without icy=True it asks for the plain stream, as a player of Ogg does."""

    def __init__(self, port, mount=kMount, icy=True):
        super().__init__(daemon=True)
        self.port = port
        self.mount = mount
        self.icy = icy
        self.lock = threading.Lock()
        self.stopRequested = threading.Event()
        self.audio = bytearray()
        self.titles = []          # (audio offset, title), one per change
        self.metaint = 0
        self.status = ""
        self.error = None

    def run(self):
        try:
            demuxer = IcyDemuxer()
            with OpenIcy(self.port, kCaptureAgent, self.mount, self.icy) as connection:
                while not self.stopRequested.is_set():
                    try:
                        data = connection.recv(65536)
                    except socket.timeout:
                        continue
                    if not data:
                        raise TestFailure(f"the server closed the capture connection to "
                                          f"{self.mount}")
                    events = demuxer.Feed(data)
                    with self.lock:
                        self.metaint = demuxer.metaint
                        self.status = demuxer.status
                        for kind, payload in events:
                            if kind == "audio":
                                self.audio += payload
                                continue
                            title = ParseTitle(payload)
                            if not self.titles or self.titles[-1][1] != title:
                                self.titles.append((len(self.audio), title))
        except Exception as error:  # reported by the main thread
            self.error = error

    def Snapshot(self):
        with self.lock:
            return bytes(self.audio), list(self.titles)

    def CheckAlive(self):
        if self.error is not None:
            raise TestFailure(f"capture client of {self.mount} failed: {self.error}")

    def Received(self):
        self.CheckAlive()
        with self.lock:
            return len(self.audio)

    def HasSeen(self, titleCount):
        self.CheckAlive()
        with self.lock:
            return len(self.titles) >= titleCount and len(self.audio) > self.titles[-1][0]

    def Stop(self):
        self.stopRequested.set()
        self.join(timeout=10.0)


class OggSource(threading.Thread):
    """A live source of a chained Ogg stream, as a playout system sends one:
    page by page over Icecast's HTTP PUT, paced in real time by the pages'
    granule positions. The first logical stream is the lead-in; its last page
    waits for Release(), so that listeners who joined during the lead-in get
    some of its audio and every later song from its first page."""

    kLeadSeconds = 0.5   # how far the source runs ahead of real time

    def __init__(self, port, mount, streams, stationName):
        super().__init__(daemon=True)
        self.port = port
        self.mount = mount
        self.streams = streams
        self.stationName = stationName
        self.released = threading.Event()
        self.stopRequested = threading.Event()
        self.error = None

    def Release(self):
        self.released.set()

    def Sleep(self, seconds):
        """False when asked to stop meanwhile."""
        return not self.stopRequested.wait(max(0.0, seconds))

    def run(self):
        try:
            self.Send()
        except Exception as error:  # reported by the main thread
            if not self.stopRequested.is_set():
                self.error = error

    def Send(self):
        token = base64.b64encode(f"source:{kSourcePassword}".encode()).decode()
        request = (f"PUT {self.mount} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                   f"Authorization: Basic {token}\r\nContent-Type: application/ogg\r\n"
                   f"Ice-Public: 0\r\nIce-Name: {self.stationName}\r\n\r\n")
        with socket.create_connection(("127.0.0.1", self.port), timeout=10.0) as connection:
            connection.sendall(request.encode("ascii"))
            answer = connection.recv(4096).split(b"\r\n", 1)[0]
            if not re.match(rb"HTTP/1\.[01] 200 ", answer):
                raise TestFailure(f"icecast refused the Ogg source: {answer!r}")
            start = time.monotonic()
            played = 0.0   # seconds in the streams before the current one
            for index, stream in enumerate(self.streams):
                granule = 0
                pages = OggPages(stream)
                for page in pages:
                    if index == 0 and page is pages[-1]:
                        held = time.monotonic()
                        while not self.released.is_set():
                            if not self.Sleep(0.05):
                                return
                            if time.monotonic() - held > kEventTimeout:
                                raise TestFailure("the listeners never joined the lead-in")
                        start += time.monotonic() - held
                    granule = max(granule, page.granule)
                    due = start + played + granule / kOggSampleRate - self.kLeadSeconds
                    if not self.Sleep(due - time.monotonic()):
                        return
                    connection.sendall(page.data)
                played += granule / kOggSampleRate
            # The mount ends with the source; the test stops before that.
            self.stopRequested.wait()

    def CheckAlive(self):
        if self.error is not None:
            raise TestFailure(f"the Ogg source failed: {self.error}")
        if not self.is_alive() and not self.stopRequested.is_set():
            raise TestFailure("the Ogg source ended early")

    def Stop(self):
        self.stopRequested.set()
        self.join(timeout=10.0)


# --------------------------------------------------------------------------
# The Python reference recorder: the same command line and the same file
# rules as driftharbour-record, so that --self-test proves the harness.

class ReferenceWriter:
    def __init__(self, directory, fileSplitting, smartSplitting):
        self.directory = directory
        self.fileSplitting = fileSplitting
        self.smartSplitting = smartSplitting
        self.currentTitle = ""
        self.pendingTitle = ""
        self.pendingAudio = bytearray()
        self.file = None
        self.extension = ".mp3"

    def OnTitle(self, title):
        if title != self.currentTitle:
            if self.fileSplitting or not self.currentTitle:
                self.pendingTitle = title
            if self.fileSplitting:
                self.pendingAudio.clear()
        if not self.pendingTitle:
            self.OnAudio(b"")

    def OnAudio(self, block):
        if self.currentTitle != self.pendingTitle:
            if self.file:
                if self.smartSplitting:
                    self.file.write(block)
                self.file.close()
                self.file = None
            self.currentTitle = self.pendingTitle
            if not self.currentTitle:
                return
            base = os.path.join(self.directory, self.currentTitle)
            path, n = base + self.extension, 0
            while os.path.exists(path):
                n += 1
                path = f"{base}({n}){self.extension}"
            self.file = open(path, "wb")
            self.file.write(self.pendingAudio)
            self.pendingAudio.clear()
            self.file.write(block)
        elif self.file:
            self.file.write(block)
        else:
            self.pendingAudio += block

    def Close(self):
        if self.file:
            self.file.close()
            self.file = None


def RunReferenceRecorder(argv):
    parser = argparse.ArgumentParser(prog="reference-recorder")
    parser.add_argument("--dir", default=".")
    parser.add_argument("--no-file-splitting", action="store_true")
    parser.add_argument("--no-smart-splitting", action="store_true")
    parser.add_argument("--buffer", type=int, default=50000)
    parser.add_argument("--duration", type=float, default=0)
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("url")
    options = parser.parse_args(argv)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    deadline = time.monotonic() + options.duration if options.duration > 0 else None
    url = urllib.parse.urlsplit(options.url)
    writer = ReferenceWriter(options.dir, not options.no_file_splitting,
                             not options.no_smart_splitting)
    demuxer = IcyDemuxer()
    block = bytearray()
    with OpenIcy(url.port, "driftharbour-e2e-reference", url.path) as connection:
        while not stopping.is_set() and (deadline is None or time.monotonic() < deadline):
            try:
                data = connection.recv(options.buffer)
            except socket.timeout:
                continue
            if not data:
                break
            events = demuxer.Feed(data)
            if "aac" in demuxer.headers.get("content-type", ""):
                writer.extension = ".aac"
            for kind, payload in events:
                if kind == "audio":
                    block += payload
                    if len(block) == demuxer.metaint:
                        writer.OnAudio(bytes(block))
                        block.clear()
                else:
                    writer.OnTitle(ParseTitle(payload))
    if not options.no_file_splitting:
        writer.OnTitle("")   # the stop announces an empty title
    writer.Close()
    return 0


# --------------------------------------------------------------------------
# Checks of recorded files against the capture.

def ReadRecording(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as stream:
            files[name] = stream.read()
    return files


def LocateSlice(name, data, audio, probeLength, start=0):
    """The offset in the capture at which data occurs, found by its first
    probeLength bytes, which must occur there once only."""
    probe = data[:probeLength]
    offset = audio.find(probe, start)
    if offset < 0:
        raise TestFailure(f"{name}: its first {len(probe)} bytes do not occur in what the "
                          f"server sent: bytes were altered or metadata was written as audio")
    if audio.find(probe, offset + 1) >= 0:
        raise TestFailure(f"{name}: its first {len(probe)} bytes occur twice in the capture; "
                          f"the source looped, the run was too long to check")
    if audio[offset:offset + len(data)] != data:
        end = min(len(audio), offset + len(data))
        bad = next((i for i in range(end - offset) if audio[offset + i] != data[i]),
                   end - offset)
        raise TestFailure(f"{name}: differs from the server's audio {bad} bytes into the "
                          f"file (file {len(data)} bytes at capture offset {offset}, "
                          f"capture holds {end - offset} of them)")
    return offset


def LocateFiles(files, audio, metaint, smartSplitting=False):
    """Returns (name, offset in the capture, data) sorted by offset. A stop
    writes the part of a block received so far, so the last file alone may
    end inside a block; with Smart Splitting, a stop just after a title
    change puts that part in the file before it too, as its overlap."""
    located = sorted(((name, LocateSlice(name, data, audio, metaint), data)
                      for name, data in files.items()), key=lambda entry: entry[1])
    lastSize = len(located[-1][2]) if located else 0
    for index, (name, _, data) in enumerate(located):
        partialOverlap = (smartSplitting and index + 2 == len(located) and lastSize < metaint
                          and len(data) % metaint == lastSize)
        if len(data) == 0 or (len(data) % metaint and index + 1 < len(located)
                              and not partialOverlap):
            raise TestFailure(f"{name}: {len(data)} bytes, not a positive multiple of the "
                              f"metadata interval {metaint}: audio is cut outside block borders")
    return located


def AdtsFrameCount(data):
    """The whole ADTS frames in data, from the first of three headers that
    follow each other by their lengths (a file may begin inside a frame)."""
    return AdtsFrames(data)[1]


def AdtsFrames(data):
    """Where the first whole ADTS frame of data starts (see AdtsFrameCount),
    and how many whole frames follow from there."""
    def FrameLength(at):
        if at + 7 > len(data) or data[at] != 0xFF or (data[at + 1] & 0xF6) != 0xF0:
            return 0
        return ((data[at + 3] & 0x03) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)

    for start in range(min(len(data), 8192)):
        at, chain = start, 0
        while chain < 3 and FrameLength(at) >= 7:
            at += FrameLength(at)
            chain += 1
        if chain == 3:
            break
    else:
        return 0, 0
    count, at = 0, start
    while FrameLength(at) >= 7 and at + FrameLength(at) <= len(data):
        at += FrameLength(at)
        count += 1
    return start, count


def TitleAt(titles, offset):
    current = ""
    for start, title in titles:
        if start > offset:
            break
        current = title
    return current


def CaptureChanges(titles):
    """(audio offset, title) of each of kTitles as the capture saw them."""
    changes = titles[-len(kTitles):]
    if [title for _, title in changes] != kTitles:
        raise TestFailure(f"capture saw titles {[t for _, t in titles]}, "
                          f"expected them to end with {kTitles}")
    return changes


def CheckSplitRecording(files, audio, titles, metaint, smartSplitting, complete=True,
                        extension=".mp3"):
    """A recording with File Splitting on: one file per announced title.
    complete=False accepts a recording that stopped before the last titles."""
    located = LocateFiles(files, audio, metaint, smartSplitting)
    names = [name for name, _, _ in located]
    expectedNames = ExpectedNames(extension)
    if not complete:
        expectedNames = expectedNames[:len(names)]
    if names != expectedNames:
        raise TestFailure(f"files in stream order are {names}, expected {expectedNames}")
    for (name, offset, data), (nextName, nextOffset, nextData) in zip(located, located[1:]):
        overlap = min(metaint, len(nextData)) if smartSplitting else 0
        expected = offset + len(data) - overlap
        if nextOffset != expected:
            what = "overlap by" if nextOffset < offset + len(data) else "leave a gap of"
            raise TestFailure(
                f"{name} and {nextName} {what} {abs(offset + len(data) - nextOffset)} bytes; "
                f"expected {'an overlap of exactly one metadata interval' if smartSplitting else 'them to join without gap or overlap'} "
                f"({overlap} bytes)")
        if smartSplitting and data[-overlap:] != nextData[:overlap]:
            raise TestFailure(f"{name} does not end with the block that starts {nextName}")
    # Each file must start where the capture saw its title take effect. The two
    # clients meet the server's title update at their own metadata boundaries,
    # so the cut may differ by up to about one interval; titles are several
    # intervals apart, so this still pins every file to its own title.
    changes = CaptureChanges(titles)
    for index, (name, offset, data) in enumerate(located):
        if index == 0:
            if TitleAt(titles, offset) != kTitles[0]:
                raise TestFailure(f"{name} starts where the server's title was "
                                  f"{TitleAt(titles, offset)!r}")
            continue
        captureOffset = changes[index][0]
        if abs(offset - captureOffset) > 2 * metaint:
            raise TestFailure(f"{name} starts {offset - captureOffset:+d} bytes from where the "
                              f"server switched to {kTitles[index]!r}")
    return located


def CheckSingleRecording(files, audio, titles, metaint):
    """A recording with File Splitting off: one file named after the first
    title that goes on through every later title change."""
    if list(files) != [kExpectedNames[0]]:
        raise TestFailure(f"without file splitting the files are {list(files)}, "
                          f"expected only {[kExpectedNames[0]]}")
    located = LocateFiles(files, audio, metaint)
    _, offset, data = located[0]
    changes = CaptureChanges(titles)
    if offset >= changes[1][0] or offset + len(data) <= changes[-1][0] + metaint:
        raise TestFailure(f"{kExpectedNames[0]} holds capture bytes {offset}..{offset + len(data)}, "
                          f"expected it to run from before the first title change at "
                          f"{changes[1][0]} to beyond the last at {changes[-1][0]}")
    return located


def ExpectRejected(description, check):
    try:
        check()
    except TestFailure:
        return
    raise TestFailure(f"the checks accept a faulty recording: {description}")


def CheckTheChecks(files, audio, titles, metaint, smartSplitting):
    """The checks must reject recordings with typical faults."""
    def Altered(change):
        copy = dict(files)
        change(copy)
        return copy

    def FlipByte(copy):
        name = kExpectedNames[1]
        data = bytearray(copy[name])
        data[len(data) // 2] ^= 0xFF
        copy[name] = bytes(data)

    def DropLastBlock(copy):
        copy[kExpectedNames[0]] = copy[kExpectedNames[0]][:-metaint]

    def CutInsideBlock(copy):
        copy[kExpectedNames[0]] = copy[kExpectedNames[0]][:-100]

    def RenameRepeat(copy):
        copy["Song Alpha 1.mp3"] = copy.pop(kExpectedNames[2])

    ExpectRejected("one byte altered", lambda: CheckSplitRecording(
        Altered(FlipByte), audio, titles, metaint, smartSplitting))
    ExpectRejected("a block missing between files", lambda: CheckSplitRecording(
        Altered(DropLastBlock), audio, titles, metaint, smartSplitting))
    ExpectRejected("a file before the last cut inside a block", lambda: CheckSplitRecording(
        Altered(CutInsideBlock), audio, titles, metaint, smartSplitting))
    ExpectRejected("repeated title named wrongly", lambda: CheckSplitRecording(
        Altered(RenameRepeat), audio, titles, metaint, smartSplitting))
    ExpectRejected("overlap setting inverted", lambda: CheckSplitRecording(
        files, audio, titles, metaint, not smartSplitting))

    # Without file splitting: a file that ends at the first title change.
    _, offset, data = LocateFiles({"first": files[kExpectedNames[0]]}, audio, metaint)[0]
    ExpectRejected("single file cut at a title change", lambda: CheckSingleRecording(
        {kExpectedNames[0]: audio[max(0, offset - metaint):offset + len(data)]}, audio, titles, metaint))


def CheckReconnectedRecording(files, audio, metaint, output):
    """A recording during which the server dropped the recorder's connection.
    The new connection starts with the server's burst: audio the recorder has
    already written. Either the recorder skips it and the file goes on as one
    slice of what the server sent, or it reports a gap and starts "(1)" after
    the old file's end; no byte twice, none missing in between."""
    name = kBurstTitle + ".mp3"
    again = kBurstTitle + "(1).mp3"
    joined = re.search(r"reconnected: (\d+) bytes the server sent again were skipped, "
                       r"(.*) goes on", output)
    gap = re.search(r"reconnected after a gap: .*", output)
    if not joined and not gap:
        raise TestFailure("the recorder reported no reconnection after the server dropped it")
    expected = [name] if joined else [name, again]
    if sorted(files) != expected:
        raise TestFailure(f"after the reconnection the files are {sorted(files)}, "
                          f"expected {expected} for {(joined or gap).group(0)!r}")
    # A reconnection moves the metadata blocks, so no block borders here.
    located = sorted(((n, LocateSlice(n, data, audio, metaint), data)
                      for n, data in files.items()), key=lambda entry: entry[1])
    if joined:
        if joined.group(2) != name:
            raise TestFailure(f"the recorder says {joined.group(2)} goes on, expected {name}")
        if int(joined.group(1)) <= 0:
            raise TestFailure(f"the recorder skipped nothing of the server's burst: "
                              f"{joined.group(0)!r}")
    else:
        (firstName, first, firstData), (secondName, second, _) = located
        if firstName != name or second < first + len(firstData):
            raise TestFailure(f"{secondName} starts at capture offset {second}, before the end "
                              f"of {firstName} at {first + len(firstData)}")
    return located


# --------------------------------------------------------------------------
# Ogg pages.

OggPage = namedtuple("OggPage", "offset headerType granule serial data")


def OggPages(data):
    """The whole pages at the start of data; a cut last page is left out."""
    pages = []
    offset = 0
    while offset + 27 <= len(data):
        if data[offset:offset + 4] != b"OggS":
            raise TestFailure(f"no Ogg page at byte {offset}")
        count = data[offset + 26]
        if offset + 27 + count > len(data):
            break
        length = 27 + count + sum(data[offset + 27:offset + 27 + count])
        if offset + length > len(data):
            break
        granule, serial = struct.unpack_from("<qI", data, offset + 6)
        pages.append(OggPage(offset, data[offset + 5], granule, serial,
                             data[offset:offset + length]))
        offset += length
    return pages


def WithoutSerials(pages):
    """Pages without their serial number and checksum. Icecast gives every
    logical stream a serial number of its own, and so every page a new
    checksum; all other bytes pass through the server unchanged."""
    return [page.data[:14] + page.data[18:22] + page.data[26:] for page in pages]


def HeaderPages(pages):
    """The leading pages that carry the codec headers, before any audio."""
    count = 0
    while count < len(pages) and pages[count].granule == 0:
        count += 1
    return pages[:count]


def CheckOggRecording(files, audio, streams):
    """streams: the logical streams of the source, as encoded, in the order of
    kOggSongs. Returns (name, offset in the capture, data) in stream order,
    for the lead-in what follows its header pages."""
    names = [song[3] for song in kOggSongs]
    if sorted(files) != sorted(names):
        raise TestFailure(f"the Ogg files are {sorted(files)}, expected {sorted(names)}")
    for name in names:
        pages = OggPages(files[name])
        if not pages or not pages[0].headerType & 0x02:
            raise TestFailure(f"{name}: does not start with the first page of a logical stream")
        if len({page.serial for page in pages}) != 1:
            raise TestFailure(f"{name}: holds pages of more than one logical stream")
    serials = [OggPages(files[name])[0].serial for name in names]
    if len(set(serials)) != len(serials):
        raise TestFailure(f"two files hold the same logical stream: serials {serials}")

    # The songs between lead-in and lead-out arrived whole: each file is its
    # song as encoded, from its first page to its last.
    for name, stream in zip(names[1:-1], streams[1:-1]):
        data = files[name]
        if WithoutSerials(OggPages(data)) != WithoutSerials(OggPages(stream)) or \
                sum(len(page.data) for page in OggPages(data)) != len(data):
            raise TestFailure(f"{name}: {len(data)} bytes, not the song as it was sent "
                              f"({len(stream)} bytes)")
    # The lead-out was cut by the stop: the beginning of its stream.
    leadOut = OggPages(files[names[-1]])
    if WithoutSerials(leadOut) != WithoutSerials(OggPages(streams[-1])[:len(leadOut)]):
        raise TestFailure(f"{names[-1]}: not the beginning of the lead-out")

    # Icecast sends a new listener the header pages of the logical stream
    # then playing, then goes on at its current page. The capture and the
    # recorder joined the lead-in at different pages, so both start with the
    # same header pages; what follows them in the recorder's files must be one
    # slice of what follows them in the capture.
    leadInPages = OggPages(files[names[0]])
    headers = HeaderPages(leadInPages)
    headerBytes = b"".join(page.data for page in headers)
    if WithoutSerials(headers) != WithoutSerials(HeaderPages(OggPages(streams[0]))):
        raise TestFailure(f"{names[0]}: does not start with the header pages of the lead-in")
    if not audio.startswith(headerBytes):
        raise TestFailure("the capture and the recorder started with different header pages")
    rest = WithoutSerials(leadInPages[len(headers):])
    if not rest or rest != WithoutSerials(OggPages(streams[0]))[-len(rest):]:
        raise TestFailure(f"{names[0]}: after the header pages not the end of the lead-in")
    body = files[names[0]][len(headerBytes):] + b"".join(files[name] for name in names[1:])
    offset = LocateSlice("the Ogg files after the lead-in's header pages", body, audio,
                         4096, len(headerBytes))
    located = [(f"{names[0]} after its header pages", offset,
                files[names[0]][len(headerBytes):])]
    offset += len(located[0][2])
    for name in names[1:]:
        located.append((name, offset, files[name]))
        offset += len(files[name])
    return located


def CheckTheOggChecks(files, audio, streams):
    """The Ogg checks must reject recordings with typical faults."""
    names = [song[3] for song in kOggSongs]

    def Altered(change):
        copy = dict(files)
        change(copy)
        return copy

    def FirstPageTwice(copy):
        # The first page of the next song also closing the previous file.
        copy[names[1]] += OggPages(copy[names[2]])[0].data

    def LastPageLost(copy):
        pages = OggPages(copy[names[2]])
        copy[names[2]] = copy[names[2]][:pages[-1].offset]

    def HeadersOmitted(copy):
        pages = OggPages(copy[names[3]])
        copy[names[3]] = copy[names[3]][HeaderPages(pages)[-1].offset:]

    def NamedByTitleOnly(copy):
        copy["Song Echo.ogg"] = copy.pop(names[1])

    ExpectRejected("a page written twice", lambda: CheckOggRecording(
        Altered(FirstPageTwice), audio, streams))
    ExpectRejected("a song's last page lost", lambda: CheckOggRecording(
        Altered(LastPageLost), audio, streams))
    ExpectRejected("a file without the first header pages", lambda: CheckOggRecording(
        Altered(HeadersOmitted), audio, streams))
    ExpectRejected("a file named without its artist", lambda: CheckOggRecording(
        Altered(NamedByTitleOnly), audio, streams))


# --------------------------------------------------------------------------
# The harness: processes, server, sources, titles.

class Harness:
    def __init__(self, recorderCommand, selfTest=False):
        self.recorderCommand = recorderCommand
        # The reference recorder neither reconnects nor reads Ogg nor reports
        # failures: the harness proves itself on the titled mounts alone.
        self.selfTest = selfTest
        self.processes = []    # (name, Popen, log path)
        self.root = tempfile.mkdtemp(prefix="driftharbour-e2e-")
        if os.geteuid() == 0 and not TraversableByAll(os.path.dirname(self.root)):
            # Icecast writes its logs as nobody, who must reach the directory.
            os.rmdir(self.root)
            self.root = tempfile.mkdtemp(prefix="driftharbour-e2e-", dir="/tmp")
        self.env = LoopbackEnvironment()
        self.port = 0
        self.captures = []
        self.sources = {}      # mount -> ffmpeg feeding it
        self.oggSource = None

    # Processes run in their own process groups so that teardown reaches
    # every child they may have started.
    def Start(self, name, argv, separateStderr=False):
        logPath = os.path.join(self.root, f"{name}.log")
        with open(logPath, "wb") as logFile, \
                open(self.ErrorLogPath(name) if separateStderr else os.devnull, "wb") as errFile:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=logFile,
                                       stderr=errFile if separateStderr else subprocess.STDOUT,
                                       env=self.env, start_new_session=True)
        self.processes.append((name, process, logPath))
        return process

    def ErrorLogPath(self, name):
        return os.path.join(self.root, f"{name}.err")

    def Output(self, name):
        """What the process printed, its standard error last when kept apart."""
        text = ""
        for path in (os.path.join(self.root, f"{name}.log"), self.ErrorLogPath(name)):
            try:
                with open(path, "rb") as stream:
                    text += stream.read().decode("utf-8", "replace")
            except OSError:
                pass
        return text

    @staticmethod
    def Signal(process, sig):
        if process.poll() is None:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass

    def Stop(self, process, sig=signal.SIGTERM, timeout=10.0):
        """Ends a process and its group, by force when it does not end in time."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)   # stragglers in the group
        except (ProcessLookupError, PermissionError):
            pass
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10.0)

    def Teardown(self):
        for capture in self.captures:
            capture.Stop()
        if self.oggSource is not None:
            self.oggSource.Stop()
        for _, process, _ in reversed(self.processes):
            self.Stop(process)

    def LeftoverProcesses(self):
        """Processes of ours still alive: any whose command line names our directory."""
        leftovers = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as stream:
                    cmdline = stream.read().replace(b"\0", b" ").decode("latin-1")
            except OSError:
                continue
            if self.root in cmdline:
                leftovers.append(f"{entry}: {cmdline.strip()}")
        return leftovers

    def PrintLogs(self):
        logs = []
        for name, _, path in self.processes:
            logs.append((name, path))
            logs.append((f"{name} (standard error)", self.ErrorLogPath(name)))
        logs.append(("icecast error.log", os.path.join(self.root, "log", "error.log")))
        for name, path in logs:
            try:
                with open(path, "rb") as stream:
                    text = stream.read().decode("utf-8", "replace")
            except OSError:
                continue
            lines = text.splitlines()[-60:]
            print(f"----- {name} (last {len(lines)} lines) -----")
            for line in lines:
                print(line)
        sys.stdout.flush()

    def RemoveDirectory(self):
        if os.environ.get("DRIFTHARBOUR_E2E_KEEP"):
            Log(f"kept {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- the source material -------------------------------------------

    def MakeSourceFiles(self):
        """Returns the paths of the MP3 and the AAC source and the encoded
        logical streams of the Ogg chain."""
        # Pink noise: unlike a sine, no two MP3 or AAC frames are alike, so
        # every slice of the stream can be found in the capture at one place
        # only.
        encoders = []

        def Encode(name, argv):
            encoders.append((name, self.Start(f"ffmpeg-encode-{name}", [
                "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"] + argv)))
            return argv[-1]
        mp3 = Encode("mp3", [
            "-f", "lavfi", "-i", f"anoisesrc=d={kSourceSeconds}:c=pink:r=44100:a=0.3:s=7",
            "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
            "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
            os.path.join(self.root, "source.mp3")])
        aac = Encode("aac", [
            "-f", "lavfi", "-i", f"anoisesrc=d={kSourceSeconds}:c=pink:r=44100:a=0.3:s=11",
            "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts",
            os.path.join(self.root, "source.aac")])
        # Every song a logical stream of its own with a serial number of its
        # own, as a playout system chains them. Pages of half a second keep
        # the paced source close to real time.
        songs = []
        for index, (artist, title, seconds, _) in enumerate(kOggSongs):
            tags = []
            if artist:
                tags += ["-metadata", f"artist={artist}"]
            if title:
                tags += ["-metadata", f"title={title}"]
            songs.append(Encode(f"ogg-{index}", [
                "-f", "lavfi",
                "-i", f"sine=frequency={330 + 110 * index}:sample_rate={kOggSampleRate}"
                      f":duration={seconds}",
                "-c:a", "libvorbis", "-q:a", "2"] + tags + [
                "-fflags", "+bitexact", "-serial_offset", str(1000 * (index + 1)),
                "-page_duration", "500000", "-f", "ogg",
                os.path.join(self.root, f"song-{index}.ogg")]))
        for name, process in encoders:
            if process.wait(timeout=300) != 0:
                raise TestFailure(f"ffmpeg could not encode the {name} source")
        streams = []
        for path in songs:
            with open(path, "rb") as stream:
                streams.append(stream.read())
        return mp3, aac, streams

    # --- the server ----------------------------------------------------

    def WriteConfig(self, port):
        logDirectory = os.path.join(self.root, "log")
        os.makedirs(logDirectory, exist_ok=True)
        security = "<chroot>0</chroot>"
        if os.geteuid() == 0:
            # Icecast refuses to run as root; it drops to nobody after binding,
            # and then writes its logs as nobody.
            os.chmod(self.root, 0o755)
            os.chown(logDirectory, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
            security += ("<changeowner><user>nobody</user><group>nogroup</group>"
                         "</changeowner>")
        config = f"""<icecast>
  <location>loopback</location>
  <admin>e2e@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>20</clients>
    <sources>8</sources>
    <queue-size>1048576</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>30</source-timeout>
    <burst-on-connect>0</burst-on-connect>
    <burst-size>0</burst-size>
  </limits>
  <authentication>
    <source-password>{kSourcePassword}</source-password>
    <relay-password>{kSourcePassword}</relay-password>
    <admin-user>{kAdminUser}</admin-user>
    <admin-password>{kAdminPassword}</admin-password>
  </authentication>
  <listen-socket>
    <port>{port}</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <mount>
    <mount-name>{kMount}</mount-name>
    <burst-size>0</burst-size>
  </mount>
  <mount>
    <mount-name>{kBurstMount}</mount-name>
    <burst-size>{kBurstSize}</burst-size>
  </mount>
  <fileserve>1</fileserve>
  <paths>
    <basedir>{self.root}</basedir>
    <logdir>{logDirectory}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
    <logsize>10000</logsize>
  </logging>
  <security>{security}</security>
</icecast>
"""
        path = os.path.join(self.root, "icecast.xml")
        with open(path, "w") as stream:
            stream.write(config)
        return path

    def StartServer(self):
        for attempt in range(3):
            port = FreePort()
            config = self.WriteConfig(port)
            server = self.Start(f"icecast-{attempt}", ["icecast2", "-c", config])
            try:
                WaitUntil(lambda: server.poll() is not None or PortListens(port),
                          kStartTimeout, "icecast to listen")
            except TestFailure:
                self.Stop(server)
                raise
            if server.poll() is None:
                self.port = port
                Log(f"icecast listens on 127.0.0.1:{port}")
                return
            Log(f"icecast exited with {server.returncode} on port {port}; trying another port")
        raise TestFailure("icecast would not start")

    def Request(self, path, auth=False):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10.0)
        headers = {}
        if auth:
            token = base64.b64encode(f"{kAdminUser}:{kAdminPassword}".encode()).decode()
            headers["Authorization"] = f"Basic {token}"
        try:
            connection.request("GET", path, headers=headers)
            response = connection.getresponse()
            body = response.read(65536) if response.status != 200 or auth else b""
            return response.status, body
        finally:
            connection.close()

    def Admin(self, command, **parameters):
        """An admin command on a mount; returns the server's XML answer."""
        status, body = self.Request(f"/admin/{command}?{urllib.parse.urlencode(parameters)}",
                                    auth=True)
        if status != 200:
            raise TestFailure(f"icecast refused {command} {parameters}: {status} {body[:200]!r}")
        return body

    def MountIsLive(self, mount):
        try:
            # The mount page answers 200 with an endless stream once a source
            # feeds it; only the status is read.
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5.0)
            try:
                connection.request("GET", mount, headers={"User-Agent": kProbeAgent})
                return connection.getresponse().status == 200
            finally:
                connection.close()
        except OSError:
            return False

    def StartSource(self, mount, sourceFile, contentType, muxer):
        process = self.Start(f"ffmpeg-source{mount.replace('/', '-')}", [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
            "-re", "-stream_loop", "-1", "-i", sourceFile,
            "-c", "copy", "-content_type", contentType]
            + (["-write_xing", "0", "-id3v2_version", "0"] if muxer == "mp3" else [])
            + ["-f", muxer, f"icecast://source:{kSourcePassword}@127.0.0.1:{self.port}{mount}"])
        self.sources[mount] = process

        def Live():
            self.CheckSourceAlive()
            return self.MountIsLive(mount)
        WaitUntil(Live, kStartTimeout, f"the source to go live on {mount}", poll=0.3)
        Log(f"source is live on {mount}")

    def StopSource(self, mount):
        self.Stop(self.sources.pop(mount))

    def SetTitle(self, mount, title):
        self.Admin("metadata", mount=mount, mode="updinfo", song=title)
        Log(f"title on {mount} -> {title!r}")

    def CheckSourceAlive(self):
        for mount, process in self.sources.items():
            if process.poll() is not None:
                raise TestFailure(f"the ffmpeg source of {mount} exited with {process.returncode}")
        if self.oggSource is not None:
            self.oggSource.CheckAlive()

    def StartCapture(self, mount, icy=True):
        capture = Capture(self.port, mount, icy)
        self.captures.append(capture)
        capture.start()
        return capture

    def StopCapture(self, capture):
        capture.Stop()
        self.captures.remove(capture)

    def CheckCapturesAlive(self):
        for capture in self.captures:
            capture.CheckAlive()

    # --- the recorders -------------------------------------------------

    def StartRecorder(self, name, mount, options, separateStderr=False):
        directory = os.path.join(self.root, name)
        os.makedirs(directory)
        url = f"http://127.0.0.1:{self.port}{mount}"
        process = self.Start(f"recorder-{name}",
                             self.recorderCommand + ["--dir", directory] + options + [url],
                             separateStderr)
        return process, directory

    @staticmethod
    def FileSize(path):
        try:
            return os.path.getsize(path)
        except OSError:
            return -1

    def WaitForFile(self, recorders, index, minimumSize=1):
        """recorders: (name, process, directory, extension); waits for the
        file of the title kTitles[index] in every directory."""
        def Present():
            self.CheckSourceAlive()
            self.CheckCapturesAlive()
            for recorderName, process, directory, _ in recorders:
                if process.poll() is not None:
                    raise TestFailure(f"recorder {recorderName} exited early with "
                                      f"{process.returncode}")
            return all(self.FileSize(os.path.join(directory, ExpectedNames(extension)[index]))
                       >= minimumSize for _, _, directory, extension in recorders)
        WaitUntil(Present, kEventTimeout,
                  f"every splitting recorder to write the file of {kTitles[index]!r}")

    def WaitForSingleFile(self, capture, process, path, metaint):
        """Waits until the recorder without file splitting has recorded past
        the last title change, as seen in the capture."""
        def Past():
            if process.poll() is not None:
                raise TestFailure(f"recorder single exited early with {process.returncode}")
            capture.CheckAlive()
            try:
                with open(path, "rb") as stream:
                    data = stream.read()
            except OSError:
                return False
            audio, titles = capture.Snapshot()
            tail = data[-4096:]
            end = audio.find(tail) + len(tail) if len(tail) == 4096 else -1
            return len(tail) == 4096 and end >= len(tail) and \
                end > titles[-1][0] + metaint
        WaitUntil(Past, kEventTimeout, "the recorder without file splitting to pass the "
                  "last title change", poll=0.5)

    def WaitForExit(self, name, process, timeout, expected=0):
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"recorder {name} did not exit within {timeout:.0f} s")
        if status != expected:
            raise TestFailure(f"recorder {name} exited with status {status}, expected {expected}")

    @staticmethod
    def WaitForCapture(capture, files):
        """The capture must have received at least as far as every recording."""
        tails = [data[-4096:] for data in files.values() if data]

        def Covered():
            capture.CheckAlive()
            audio, _ = capture.Snapshot()
            return all(audio.find(tail) >= 0 for tail in tails)
        try:
            WaitUntil(Covered, kEventTimeout, "the capture to receive the recorded audio", 0.5)
        except TestFailure:
            pass   # the checks below report which file does not match

    def DecodeErrors(self, path, decode=False):
        """What ffprobe (and with decode=True ffmpeg decoding every frame) says
        against the file; empty when they read it without error."""
        commands = [["ffprobe", "-v", "error", path]]
        if decode:
            commands.append(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
        errors = ""
        for command in commands:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                    env=self.env, timeout=kEventTimeout)
            text = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
            if result.returncode != 0 or text:
                errors += f"{command[0]} (status {result.returncode}): {text[:500]}\n"
        return errors

    def CheckDecodable(self, directory, files, decode=False):
        for name in files:
            errors = self.DecodeErrors(os.path.join(directory, name), decode)
            if errors:
                raise TestFailure(f"{name} is not readable on its own:\n{errors}")

    def CheckAdtsPlayable(self, directory, files):
        """Files cut at metadata blocks may begin inside an ADTS frame, and a
        decoder may stumble over that piece before it finds the first whole
        frame. A player must then play every whole frame after it: ffmpeg
        decodes all but at most one of the frames a walk of the headers
        finds, from the first of them on, and exits with 0."""
        for name, data in files.items():
            start, whole = AdtsFrames(data)
            # The piece before the first whole frame is the server's bytes as
            # they came; whether a decoder resynchronises on it at once is
            # the decoder's luck (a false sync word in it can cost ffmpeg a
            # dozen frames). What must play is every whole frame from there.
            probe_directory = tempfile.mkdtemp(prefix="dh-adts-")
            path = os.path.join(probe_directory, "from-first-frame.aac")
            with open(path, "wb") as whole_frames:
                whole_frames.write(data[start:])
            result = subprocess.run(
                ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "a:0",
                 "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path],
                stdin=subprocess.DEVNULL, capture_output=True, env=self.env, timeout=kEventTimeout)
            shutil.rmtree(probe_directory, ignore_errors=True)
            fields = result.stdout.decode("utf-8", "replace").strip().split(",")
            decoded = int(fields[1]) if len(fields) == 2 and fields[1].isdigit() else -1
            if result.returncode != 0 or fields[0] != "aac" or whole < 2 or decoded < whole - 1:
                raise TestFailure(f"{name} does not play: {whole} whole ADTS frames, ffprobe "
                                  f"(status {result.returncode}) decoded {decoded}: "
                                  f"{result.stderr.decode('utf-8', 'replace')[:500]}")

    # --- the runs ------------------------------------------------------

    def Run(self):
        mp3File, aacFile, oggStreams = self.MakeSourceFiles()
        self.StartServer()
        if self.selfTest:
            self.RunTitledMounts(mp3File, aacFile)
            return
        missing = self.StartRecorder("missing", kMissingMount,
                                     ["--duration", str(kMissingDurationSeconds)],
                                     separateStderr=True)
        self.RunTitledMounts(mp3File, aacFile)
        self.RunReconnect(mp3File)
        self.RunOggChain(oggStreams)
        self.CheckMissingMount(*missing)

    def RunTitledMounts(self, mp3File, aacFile):
        """MP3 and AAC, their titles set through the admin interface."""
        mounts = ((kMount, mp3File, "audio/mpeg", "mp3"),
                  (kAacMount, aacFile, "audio/aac", "adts"))
        captures = {}
        for mount, sourceFile, contentType, muxer in mounts:
            self.StartSource(mount, sourceFile, contentType, muxer)
            self.SetTitle(mount, kTitles[0])
            captures[mount] = self.StartCapture(mount)
        for mount, capture in captures.items():
            WaitUntil(lambda: capture.HasSeen(1), kEventTimeout,
                      f"the capture of {mount} to receive the first title")
            if capture.metaint <= 0:
                raise TestFailure(f"the server announced no metadata interval on {mount} "
                                  f"({capture.status})")
            Log(f"capture of {mount} connected: {capture.status!r}, metaint {capture.metaint}")
        capture = captures[kMount]

        smart, smartDirectory = self.StartRecorder("smart", kMount, [])
        # A small odd read size cuts blocks and metadata at arbitrary places.
        plain, plainDirectory = self.StartRecorder("plain", kMount,
                                                   ["--no-smart-splitting", "--buffer", "999"])
        single, singleDirectory = self.StartRecorder("single", kMount, ["--no-file-splitting"])
        timed, timedDirectory = self.StartRecorder(
            "timed", kMount, ["--quiet", "--duration", str(kTimedDurationSeconds)])
        aac, aacDirectory = self.StartRecorder("aac", kAacMount, [])
        splitting = [("smart", smart, smartDirectory, ".mp3"),
                     ("plain", plain, plainDirectory, ".mp3"),
                     ("aac", aac, aacDirectory, ".aac")]

        self.WaitForFile(splitting, 0)
        for index in range(1, len(kTitles)):
            time.sleep(kTitleSpacingSeconds)
            for mount, titleCapture in captures.items():
                self.SetTitle(mount, kTitles[index])
            for mount, titleCapture in captures.items():
                WaitUntil(lambda: titleCapture.HasSeen(index + 1), kEventTimeout,
                          f"the capture of {mount} to receive the title {kTitles[index]!r}")
            self.WaitForFile(splitting, index)
        metaint = capture.metaint
        aacMetaint = captures[kAacMount].metaint
        self.WaitForFile(splitting, len(kTitles) - 1,
                         minimumSize=2 * max(metaint, aacMetaint))
        self.WaitForSingleFile(capture, single,
                               os.path.join(singleDirectory, kExpectedNames[0]), metaint)

        # The recorders are stopped the way a service manager does, the way a
        # terminal does, and by their own clock.
        self.Signal(smart, signal.SIGTERM)
        self.Signal(plain, signal.SIGINT)
        self.Signal(single, signal.SIGTERM)
        self.Signal(aac, signal.SIGTERM)
        self.WaitForExit("smart (SIGTERM)", smart, kEventTimeout)
        self.WaitForExit("plain (SIGINT)", plain, kEventTimeout)
        self.WaitForExit("single (SIGTERM)", single, kEventTimeout)
        self.WaitForExit("aac (SIGTERM)", aac, kEventTimeout)
        self.WaitForExit("timed (--duration)", timed, kTimedDurationSeconds + kEventTimeout)

        recordings = {name: ReadRecording(directory) for name, directory in
                      (("smart", smartDirectory), ("plain", plainDirectory),
                       ("single", singleDirectory), ("timed", timedDirectory))}
        for files in recordings.values():
            self.WaitForCapture(capture, files)
        aacFiles = ReadRecording(aacDirectory)
        self.WaitForCapture(captures[kAacMount], aacFiles)
        audio, titles = capture.Snapshot()
        aacAudio, aacTitles = captures[kAacMount].Snapshot()
        for mount, titleCapture in captures.items():
            self.StopCapture(titleCapture)
            self.StopSource(mount)
        Log(f"capture: {len(audio)} audio bytes, titles at {titles}")

        for name, smartSplitting in (("smart", True), ("plain", False)):
            located = CheckSplitRecording(recordings[name], audio, titles, metaint, smartSplitting)
            Log(f"{name}: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))
            CheckTheChecks(recordings[name], audio, titles, metaint, smartSplitting)
        located = CheckSingleRecording(recordings["single"], audio, titles, metaint)
        Log("single: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))
        # How far the timed recorder got depends on the machine's speed; what
        # it wrote must be right all the same.
        located = CheckSplitRecording(recordings["timed"], audio, titles, metaint, True,
                                      complete=False)
        Log("timed: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))

        Log(f"AAC capture: {len(aacAudio)} audio bytes, titles at {aacTitles}")
        located = CheckSplitRecording(aacFiles, aacAudio, aacTitles, aacMetaint, True,
                                      extension=".aac")
        Log("aac: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))
        # Cut at metadata blocks, not at ADTS frames: a player must find its
        # way into every file all the same.
        self.CheckAdtsPlayable(aacDirectory, aacFiles)

    def RecorderListener(self, mount):
        """The id Icecast gives the recorder's connection to the mount, the one
        listener that is neither our capture nor a probe; None before it
        connects."""
        answer = xml.etree.ElementTree.fromstring(self.Admin("listclients", mount=mount))
        listeners = [(listener.findtext("ID"), listener.findtext("UserAgent"))
                     for listener in answer.iter("listener")]
        recorders = [identifier for identifier, agent in listeners
                     if agent not in (kCaptureAgent, kProbeAgent)]
        if len(recorders) > 1:
            raise TestFailure(f"expected one listener besides ours on {mount}, "
                              f"icecast lists {listeners}")
        return recorders[0] if recorders else None

    def RunReconnect(self, mp3File):
        """The server drops the recorder's connection in the middle of a title;
        the recorder reconnects and the server starts the new connection with
        its burst."""
        self.StartSource(kBurstMount, mp3File, "audio/mpeg", "mp3")
        self.SetTitle(kBurstMount, kBurstTitle)
        capture = self.StartCapture(kBurstMount)
        WaitUntil(lambda: capture.HasSeen(1), kEventTimeout,
                  f"the capture of {kBurstMount} to receive the title")
        metaint = capture.metaint
        recorder, directory = self.StartRecorder("reconnect", kBurstMount, [])
        name = kBurstTitle + ".mp3"

        def Size():
            return sum(max(0, self.FileSize(os.path.join(directory, entry)))
                       for entry in os.listdir(directory))

        def Grown(size, what):
            def Check():
                self.CheckSourceAlive()
                capture.CheckAlive()
                if recorder.poll() is not None:
                    raise TestFailure(f"recorder reconnect exited early with "
                                      f"{recorder.returncode}")
                return Size() >= size
            WaitUntil(Check, kEventTimeout, what)
        # Beyond the first connection's own burst, so that the drop comes
        # in the middle of live audio.
        Grown(kBurstSize + 2 * metaint, f"the recorder to write {name}")
        listener = self.RecorderListener(kBurstMount)
        if listener is None:
            raise TestFailure(f"icecast does not list the recorder as a listener of {kBurstMount}")
        self.Admin("killclient", mount=kBurstMount, id=listener)
        Log(f"icecast dropped the recorder's connection (listener {listener})")
        output = "recorder-reconnect"
        WaitUntil(lambda: "reconnected" in self.Output(output), kEventTimeout,
                  "the recorder to reconnect")
        Grown(Size() + 2 * metaint, "the recorder to go on after the reconnection")
        self.Signal(recorder, signal.SIGTERM)
        self.WaitForExit("reconnect (SIGTERM)", recorder, kEventTimeout)
        files = ReadRecording(directory)
        self.WaitForCapture(capture, files)
        audio, _ = capture.Snapshot()
        self.StopCapture(capture)
        self.StopSource(kBurstMount)
        report = [line for line in self.Output(output).splitlines() if "reconnected" in line]
        Log(f"reconnect: {report}")
        located = CheckReconnectedRecording(files, audio, metaint, self.Output(output))
        Log("reconnect: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))
        data = files[name]
        middle = len(data) // 2
        ExpectRejected("the burst written a second time", lambda: CheckReconnectedRecording(
            {name: data[:middle] + data[middle - 1000:]}, audio, metaint, self.Output(output)))
        ExpectRejected("audio lost at the reconnection", lambda: CheckReconnectedRecording(
            {name: data[:middle] + data[middle + 1000:]}, audio, metaint, self.Output(output)))

    def RunOggChain(self, streams):
        """A chained Ogg stream whose titles are in its comment headers."""
        self.oggSource = OggSource(self.port, kOggMount, streams, "Driftharbour Ogg Test")
        self.oggSource.start()

        def Live():
            self.CheckSourceAlive()
            return self.MountIsLive(kOggMount)
        WaitUntil(Live, kStartTimeout, f"the source to go live on {kOggMount}", poll=0.3)
        Log(f"source is live on {kOggMount}")
        capture = self.StartCapture(kOggMount, icy=False)
        WaitUntil(lambda: capture.Received() > 0, kEventTimeout,
                  f"the capture of {kOggMount} to receive audio")
        if capture.metaint:
            raise TestFailure(f"icecast announced a metadata interval for Ogg: {capture.metaint}")
        recorder, directory = self.StartRecorder("ogg", kOggMount, [])
        names = [song[3] for song in kOggSongs]

        def Written(name):
            def Check():
                self.CheckSourceAlive()
                capture.CheckAlive()
                if recorder.poll() is not None:
                    raise TestFailure(f"recorder ogg exited early with {recorder.returncode}")
                return self.FileSize(os.path.join(directory, name)) > 0
            WaitUntil(Check, kEventTimeout, f"the recorder to write {name!r}")
        def Joined():
            self.CheckSourceAlive()
            if recorder.poll() is not None:
                raise TestFailure(f"recorder ogg exited early with {recorder.returncode}")
            return self.RecorderListener(kOggMount) is not None
        WaitUntil(Joined, kEventTimeout, f"the recorder to join {kOggMount}", poll=0.2)
        self.oggSource.Release()
        Log("listeners joined the lead-in; the songs follow")
        Written(names[0])
        # The lead-out's first page closes the last song.
        Written(names[-1])
        self.Signal(recorder, signal.SIGTERM)
        self.WaitForExit("ogg (SIGTERM)", recorder, kEventTimeout)
        files = ReadRecording(directory)
        if names[-1] in files:
            self.WaitForCapture(capture, {names[-1]: files[names[-1]]})
        audio, _ = capture.Snapshot()
        self.StopCapture(capture)
        self.oggSource.Stop()
        Log(f"Ogg capture: {len(audio)} bytes")
        located = CheckOggRecording(files, audio, streams)
        Log("ogg: " + ", ".join(f"{n} @{o}+{len(d)}" for n, o, d in located))
        CheckTheOggChecks(files, audio, streams)
        self.CheckDecodable(directory, files, decode=True)

    def CheckMissingMount(self, process, directory):
        """A URL that never delivers: one reason, and a failure status that
        names the URL."""
        url = f"http://127.0.0.1:{self.port}{kMissingMount}"
        self.WaitForExit("missing (--duration)", process,
                         kMissingDurationSeconds + kEventTimeout, expected=1)
        output = self.Output("recorder-missing")
        # Said once; a later line only counts the repeats.
        reasons = sum(1 for line in output.splitlines()
                      if "Error on connecting: HTTP 404" in line and "(repeated" not in line)
        if reasons != 1:
            raise TestFailure(f"the recorder reported the missing mount {reasons} times, "
                              f"expected once:\n{output}")
        with open(self.ErrorLogPath("recorder-missing"), "rb") as stream:
            lines = stream.read().decode("utf-8", "replace").splitlines()
        if not lines or "nothing recorded from" not in lines[-1] or url not in lines[-1]:
            raise TestFailure(f"the recorder's last line on standard error does not name "
                              f"{url}: {lines[-1:]}")
        if os.listdir(directory):
            raise TestFailure(f"files from a mount that does not exist: {os.listdir(directory)}")
        Log(f"missing: {lines[-1]}")


def ToolsMissing():
    return [tool for tool in ("icecast2", "ffmpeg") if shutil.which(tool) is None]


def Main():
    if len(sys.argv) > 1 and sys.argv[1] == "--reference-recorder":
        return RunReferenceRecorder(sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--recorder", help="path of the driftharbour-record executable")
    mode.add_argument("--self-test", action="store_true",
                      help="test the harness with its Python reference recorder")
    options = parser.parse_args()

    missing = ToolsMissing()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed "
              f"(scripts/setup.sh deps installs them)", flush=True)
        return kSkipStatus
    if options.self_test:
        command = [sys.executable, os.path.abspath(__file__), "--reference-recorder"]
    else:
        if not os.access(options.recorder, os.X_OK):
            print(f"FAILED: no recorder at {options.recorder}", flush=True)
            return 1
        command = [options.recorder]

    def Interrupted(number, _frame):
        raise TestFailure(f"interrupted by signal {number}")
    signal.signal(signal.SIGTERM, Interrupted)
    signal.signal(signal.SIGHUP, Interrupted)

    harness = Harness(command, options.self_test)
    failed = False
    try:
        harness.Run()
    except (TestFailure, OSError, subprocess.SubprocessError) as error:
        failed = True
        print(f"FAILED: {error}", flush=True)
    except BaseException:
        failed = True
        raise
    finally:
        harness.Teardown()
        leftovers = WaitUntilGone(harness)
        if leftovers:
            failed = True
            print("FAILED: processes left behind:\n  " + "\n  ".join(leftovers), flush=True)
        if failed:
            harness.PrintLogs()
        harness.RemoveDirectory()
    if failed:
        return 1
    print("PASSED", flush=True)
    return 0


def WaitUntilGone(harness):
    try:
        WaitUntil(lambda: not harness.LeftoverProcesses(), 10.0, "children to end")
        return []
    except TestFailure:
        return harness.LeftoverProcesses()


if __name__ == "__main__":
    sys.exit(Main())
