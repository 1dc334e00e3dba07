#!/usr/bin/env python3
"""End-to-end test of driftharbour-record against a real Icecast 2.4 server.

Everything runs on 127.0.0.1: an Icecast server in a temporary directory, an
ffmpeg source that streams a generated MP3 in real time, the recorders under
test and a capture client of our own that demultiplexes the same mount in
parallel. The capture is the ground truth: every byte the recorders write
must be a slice of the audio the server sent, cut at the titles the server
announced.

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
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

kSkipStatus = 77
kMount = "/stream.mp3"
kSourcePassword = "e2e-source-secret"
kAdminUser = "admin"
kAdminPassword = "e2e-admin-secret"
# Titles in the order the server announces them; the third repeats the first
# and so must land in "<title>(1).mp3".
kTitles = ["Song Alpha", "Song Bravo", "Song Alpha", "Song Charlie"]
kExpectedNames = ["Song Alpha.mp3", "Song Bravo.mp3", "Song Alpha(1).mp3", "Song Charlie.mp3"]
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


def OpenIcy(port, agent):
    connection = socket.create_connection(("127.0.0.1", port), timeout=10.0)
    request = (f"GET {kMount} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
               f"User-Agent: {agent}\r\nIcy-MetaData: 1\r\n\r\n")
    connection.sendall(request.encode("ascii"))
    connection.settimeout(0.5)
    return connection


class Capture(threading.Thread):
    """Records the mount in parallel with the recorders: all audio bytes and,
    for every title the server announces, the audio offset where it starts."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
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
            with OpenIcy(self.port, "driftharbour-e2e-capture") as connection:
                while not self.stopRequested.is_set():
                    try:
                        data = connection.recv(65536)
                    except socket.timeout:
                        continue
                    if not data:
                        raise TestFailure("the server closed the capture connection")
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
            raise TestFailure(f"capture client failed: {self.error}")

    def HasSeen(self, titleCount):
        self.CheckAlive()
        with self.lock:
            return len(self.titles) >= titleCount and len(self.audio) > self.titles[-1][0]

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
            path, n = base + ".mp3", 0
            while os.path.exists(path):
                n += 1
                path = f"{base}({n}).mp3"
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
    port = urllib.parse.urlsplit(options.url).port
    writer = ReferenceWriter(options.dir, not options.no_file_splitting,
                             not options.no_smart_splitting)
    demuxer = IcyDemuxer()
    block = bytearray()
    with OpenIcy(port, "driftharbour-e2e-reference") as connection:
        while not stopping.is_set() and (deadline is None or time.monotonic() < deadline):
            try:
                data = connection.recv(options.buffer)
            except socket.timeout:
                continue
            if not data:
                break
            for kind, payload in demuxer.Feed(data):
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


def LocateFiles(files, audio, metaint):
    """Returns (name, offset in the capture, data) sorted by offset."""
    located = []
    for name, data in files.items():
        if len(data) == 0 or len(data) % metaint:
            raise TestFailure(f"{name}: {len(data)} bytes, not a positive multiple of the "
                              f"metadata interval {metaint}: audio is cut outside block borders")
        offset = audio.find(data[:metaint])
        if offset < 0:
            raise TestFailure(f"{name}: its first audio block does not occur in what the "
                              f"server sent: bytes were altered or metadata was written as audio")
        if audio.find(data[:metaint], offset + 1) >= 0:
            raise TestFailure(f"{name}: its first audio block occurs twice in the capture; "
                              f"the source looped, the run was too long to check")
        if audio[offset:offset + len(data)] != data:
            end = min(len(audio), offset + len(data))
            bad = next((i for i in range(end - offset) if audio[offset + i] != data[i]),
                       end - offset)
            raise TestFailure(f"{name}: differs from the server's audio {bad} bytes into the "
                              f"file (file {len(data)} bytes, capture holds {end - offset} of them)")
        located.append((name, offset, data))
    located.sort(key=lambda entry: entry[1])
    return located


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


def CheckSplitRecording(files, audio, titles, metaint, smartSplitting, complete=True):
    """A recording with File Splitting on: one file per announced title.
    complete=False accepts a recording that stopped before the last titles."""
    located = LocateFiles(files, audio, metaint)
    names = [name for name, _, _ in located]
    expectedNames = kExpectedNames if complete else kExpectedNames[:len(names)]
    if names != expectedNames:
        raise TestFailure(f"files in stream order are {names}, expected {expectedNames}")
    overlap = metaint if smartSplitting else 0
    for (name, offset, data), (nextName, nextOffset, nextData) in zip(located, located[1:]):
        expected = offset + len(data) - overlap
        if nextOffset != expected:
            what = "overlap by" if nextOffset < offset + len(data) else "leave a gap of"
            raise TestFailure(
                f"{name} and {nextName} {what} {abs(offset + len(data) - nextOffset)} bytes; "
                f"expected {'an overlap of exactly one metadata interval' if smartSplitting else 'them to join without gap or overlap'} "
                f"({overlap} bytes)")
        if smartSplitting and data[-metaint:] != nextData[:metaint]:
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

    def RenameRepeat(copy):
        copy["Song Alpha 1.mp3"] = copy.pop(kExpectedNames[2])

    ExpectRejected("one byte altered", lambda: CheckSplitRecording(
        Altered(FlipByte), audio, titles, metaint, smartSplitting))
    ExpectRejected("a block missing between files", lambda: CheckSplitRecording(
        Altered(DropLastBlock), audio, titles, metaint, smartSplitting))
    ExpectRejected("repeated title named wrongly", lambda: CheckSplitRecording(
        Altered(RenameRepeat), audio, titles, metaint, smartSplitting))
    ExpectRejected("overlap setting inverted", lambda: CheckSplitRecording(
        files, audio, titles, metaint, not smartSplitting))

    # Without file splitting: a file that ends at the first title change.
    _, offset, data = LocateFiles({"first": files[kExpectedNames[0]]}, audio, metaint)[0]
    ExpectRejected("single file cut at a title change", lambda: CheckSingleRecording(
        {kExpectedNames[0]: audio[max(0, offset - metaint):offset + len(data)]}, audio, titles, metaint))


# --------------------------------------------------------------------------
# The harness: processes, server, source, titles.

class Harness:
    def __init__(self, recorderCommand):
        self.recorderCommand = recorderCommand
        self.processes = []    # (name, Popen, log path)
        self.root = tempfile.mkdtemp(prefix="driftharbour-e2e-")
        if os.geteuid() == 0 and not TraversableByAll(os.path.dirname(self.root)):
            # Icecast writes its logs as nobody, who must reach the directory.
            os.rmdir(self.root)
            self.root = tempfile.mkdtemp(prefix="driftharbour-e2e-", dir="/tmp")
        self.env = LoopbackEnvironment()
        self.port = 0
        self.capture = None

    # Processes run in their own process groups so that teardown reaches
    # every child they may have started.
    def Start(self, name, argv, **kwargs):
        logPath = os.path.join(self.root, f"{name}.log")
        with open(logPath, "wb") as logFile:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=logFile,
                                       stderr=subprocess.STDOUT, env=self.env,
                                       start_new_session=True, **kwargs)
        self.processes.append((name, process, logPath))
        return process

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
        if self.capture is not None:
            self.capture.Stop()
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
        logs = [(name, path) for name, _, path in self.processes]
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

    def MakeSourceFile(self):
        # Pink noise: unlike a sine, no two MP3 frames are alike, so every
        # slice of the stream can be found in the capture at one place only.
        path = os.path.join(self.root, "source.mp3")
        process = self.Start("ffmpeg-encode", [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
            "-f", "lavfi", "-i", f"anoisesrc=d={kSourceSeconds}:c=pink:r=44100:a=0.3:s=7",
            "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
            "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", path])
        if process.wait(timeout=300) != 0:
            raise TestFailure("ffmpeg could not encode the source MP3")
        return path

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
    <sources>2</sources>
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
            body = response.read(4096) if response.status != 200 or auth else b""
            return response.status, body
        finally:
            connection.close()

    def MountIsLive(self):
        try:
            # The mount page answers 200 with an endless stream once a source
            # feeds it; only the status is read.
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5.0)
            try:
                connection.request("GET", kMount)
                return connection.getresponse().status == 200
            finally:
                connection.close()
        except OSError:
            return False

    def StartSource(self, sourceFile):
        self.source = self.Start("ffmpeg-source", [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
            "-re", "-stream_loop", "-1", "-i", sourceFile,
            "-c", "copy", "-content_type", "audio/mpeg",
            "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
            f"icecast://source:{kSourcePassword}@127.0.0.1:{self.port}{kMount}"])

        def Live():
            if self.source.poll() is not None:
                raise TestFailure(f"the ffmpeg source exited with {self.source.returncode}")
            return self.MountIsLive()
        WaitUntil(Live, kStartTimeout, f"the source to go live on {kMount}", poll=0.3)
        Log("source is live")

    def SetTitle(self, title):
        query = urllib.parse.urlencode({"mount": kMount, "mode": "updinfo", "song": title})
        status, body = self.Request(f"/admin/metadata?{query}", auth=True)
        if status != 200:
            raise TestFailure(f"icecast refused the title {title!r}: {status} {body[:200]!r}")
        Log(f"title -> {title!r}")

    def CheckSourceAlive(self):
        if self.source.poll() is not None:
            raise TestFailure(f"the ffmpeg source exited with {self.source.returncode}")

    # --- the recorders -------------------------------------------------

    def StartRecorder(self, name, options):
        directory = os.path.join(self.root, name)
        os.makedirs(directory)
        url = f"http://127.0.0.1:{self.port}{kMount}"
        process = self.Start(f"recorder-{name}",
                             self.recorderCommand + ["--dir", directory] + options + [url])
        return process, directory

    @staticmethod
    def FileSize(path):
        try:
            return os.path.getsize(path)
        except OSError:
            return -1

    def WaitForFile(self, recorders, name, minimumSize=1):
        def Present():
            self.CheckSourceAlive()
            self.capture.CheckAlive()
            for recorderName, process, directory in recorders:
                if process.poll() is not None:
                    raise TestFailure(f"recorder {recorderName} exited early with "
                                      f"{process.returncode}")
            return all(self.FileSize(os.path.join(directory, name)) >= minimumSize
                       for _, _, directory in recorders)
        WaitUntil(Present, kEventTimeout, f"every splitting recorder to write {name!r}")

    def WaitForSingleFile(self, process, path, metaint):
        """Waits until the recorder without file splitting has recorded past
        the last title change, as seen in the capture."""
        def Past():
            if process.poll() is not None:
                raise TestFailure(f"recorder single exited early with {process.returncode}")
            self.capture.CheckAlive()
            try:
                with open(path, "rb") as stream:
                    data = stream.read()
            except OSError:
                return False
            audio, titles = self.capture.Snapshot()
            tail = data[-4096:]
            end = audio.find(tail) + len(tail) if len(tail) == 4096 else -1
            return len(tail) == 4096 and end >= len(tail) and \
                end > titles[-1][0] + metaint
        WaitUntil(Past, kEventTimeout, "the recorder without file splitting to pass the "
                  "last title change", poll=0.5)

    def WaitForExit(self, name, process, timeout):
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"recorder {name} did not exit within {timeout:.0f} s")
        if status != 0:
            raise TestFailure(f"recorder {name} exited with status {status}, expected 0")

    def WaitForCapture(self, files):
        """The capture must have received at least as far as every recording."""
        tails = [data[-4096:] for data in files.values() if data]

        def Covered():
            self.capture.CheckAlive()
            audio, _ = self.capture.Snapshot()
            return all(audio.find(tail) >= 0 for tail in tails)
        try:
            WaitUntil(Covered, kEventTimeout, "the capture to receive the recorded audio", 0.5)
        except TestFailure:
            pass   # the checks below report which file does not match

    # --- the run -------------------------------------------------------

    def Run(self):
        sourceFile = self.MakeSourceFile()
        self.StartServer()
        self.StartSource(sourceFile)
        self.SetTitle(kTitles[0])

        self.capture = Capture(self.port)
        self.capture.start()
        WaitUntil(lambda: self.capture.HasSeen(1), kEventTimeout,
                  "the capture to receive the first title")
        if self.capture.metaint <= 0:
            raise TestFailure(f"the server announced no metadata interval ({self.capture.status})")
        Log(f"capture connected: {self.capture.status!r}, metaint {self.capture.metaint}")

        smart, smartDirectory = self.StartRecorder("smart", [])
        # A small odd read size cuts blocks and metadata at arbitrary places.
        plain, plainDirectory = self.StartRecorder("plain",
                                                   ["--no-smart-splitting", "--buffer", "999"])
        single, singleDirectory = self.StartRecorder("single", ["--no-file-splitting"])
        timed, timedDirectory = self.StartRecorder(
            "timed", ["--quiet", "--duration", str(kTimedDurationSeconds)])
        splitting = [("smart", smart, smartDirectory), ("plain", plain, plainDirectory)]

        self.WaitForFile(splitting, kExpectedNames[0])
        for index in range(1, len(kTitles)):
            time.sleep(kTitleSpacingSeconds)
            self.SetTitle(kTitles[index])
            WaitUntil(lambda: self.capture.HasSeen(index + 1), kEventTimeout,
                      f"the capture to receive the title {kTitles[index]!r}")
            self.WaitForFile(splitting, kExpectedNames[index])
        metaint = self.capture.metaint
        self.WaitForFile(splitting, kExpectedNames[-1], minimumSize=2 * metaint)
        self.WaitForSingleFile(single, os.path.join(singleDirectory, kExpectedNames[0]), metaint)

        # The recorders are stopped the way a service manager does, the way a
        # terminal does, and by their own clock.
        self.Signal(smart, signal.SIGTERM)
        self.Signal(plain, signal.SIGINT)
        self.Signal(single, signal.SIGTERM)
        self.WaitForExit("smart (SIGTERM)", smart, kEventTimeout)
        self.WaitForExit("plain (SIGINT)", plain, kEventTimeout)
        self.WaitForExit("single (SIGTERM)", single, kEventTimeout)
        self.WaitForExit("timed (--duration)", timed, kTimedDurationSeconds + kEventTimeout)

        recordings = {name: ReadRecording(directory) for name, directory in
                      (("smart", smartDirectory), ("plain", plainDirectory),
                       ("single", singleDirectory), ("timed", timedDirectory))}
        for files in recordings.values():
            self.WaitForCapture(files)
        audio, titles = self.capture.Snapshot()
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

    harness = Harness(command)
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
