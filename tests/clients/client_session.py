"""What the real-client tests share: a private session for video applications, the engine running on the
test picture, and a record of every frame the engine publishes.

  PrivateSession   PipeWire and WirePlumber (scripts/pw-session) and, for browsers, a D-Bus session bus
                   without service activation, the permission store with the camera granted and the
                   camera portal. Every service is started here and stopped by process id, in reverse
                   order; nothing reaches a session the user may have.
  EngineRun        lumora-demo: the engine through its C interface on the test picture, which brings up
                   the "Lumora" camera (lumo-source) in the session.
  SectionRecorder  watches the frame section and keeps a digest of every frame the engine publishes, so a
                   frame a video application received can be traced back to the engine.

Threads: a PrivateSession and an EngineRun belong to the test's main thread; a SectionRecorder reads on
its own thread and answers `published` from any thread under its lock.
Fails: start-up problems raise SessionError with the log of the service that did not come up.
"""
import hashlib
import mmap
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time

SECTION_PATH = "/dev/shm/Lumora.Frames.v1"  # shm_open("/Lumora.Frames.v1") on Linux
HEADER_BYTES = 64
SLOT_BYTES = 1920 * 1080 * 3 // 2
SIZES = ((1280, 720), (1920, 1080))

# The portal offers its camera interface only when some backend declares the access dialog; the
# permission is granted beforehand, so the backend named here is never asked.
PORTAL_FILE = """[portal]
DBusName=org.freedesktop.impl.portal.desktop.lumoratest
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=lumoratest
"""

# A session bus that starts nothing by itself: no service folders, so no activation.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

LIBEXEC = "/usr/libexec"


class SessionError(RuntimeError):
    pass


def wait_for(condition, seconds, step=0.05):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(step)
    return condition()


def stop_process(process, seconds=5.0):
    """SIGTERM, then SIGKILL after `seconds`; waits for the process either way."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class PrivateSession:
    """PipeWire + WirePlumber; with `portal=True` also, as on a desktop, a session bus with the permission
    store (the camera granted; WirePlumber asks it which cameras the portal's clients may see) before them
    and the camera portal after them."""

    def __init__(self, source_root, portal=False):
        self.source_root = source_root
        self.portal = portal
        self.env = dict(os.environ)
        self.env.pop("PIPEWIRE_REMOTE", None)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.folder = None      # the PipeWire session's folder (scripts/pw-session)
        self.bus_folder = None  # the bus, the portal's files and the permission store's database
        self.processes = []     # (name, Popen), in start order
        self.logs = {}

    def __enter__(self):
        try:
            if self.portal:
                self._start_bus()
            self._start_pipewire()
            if self.portal:
                self._start_portal()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start_pipewire(self):
        script = os.path.join(self.source_root, "scripts", "pw-session")
        env = dict(self.env)
        if self.portal:
            env["LUMORA_PW_PORTAL_ACCESS"] = "1"
        started = subprocess.run([script, "start"], env=env, capture_output=True, text=True, timeout=60)
        if started.returncode != 0:
            raise SessionError("no private PipeWire session: " + started.stderr)
        for word in started.stdout.split():
            if "=" in word and not word.startswith("unset"):
                key, value = word.split("=", 1)
                self.env[key] = value
        self.folder = self.env["LUMORA_PW_SESSION"]

    def _spawn(self, name, command, folder):
        log = open(os.path.join(folder, name + ".log"), "wb")
        self.logs[name] = log.name
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        log.close()
        self.processes.append((name, process))
        return process

    def log_text(self, name):
        try:
            with open(self.logs[name], errors="replace") as f:
                return f.read()
        except (KeyError, OSError):
            return ""

    def _bus_has(self, name):
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in reply.stdout

    def _start_bus(self):
        folder = self.bus_folder = tempfile.mkdtemp(prefix="lumora-bus.", dir="/tmp")
        socket = os.path.join(folder, "bus")
        with open(os.path.join(folder, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        portals = os.path.join(folder, "portals")
        os.makedirs(portals)
        with open(os.path.join(portals, "lumoratest.portal"), "w") as f:
            f.write(PORTAL_FILE)
        env = self.env
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket
        env["XDG_DATA_HOME"] = os.path.join(folder, "data")  # the permission store's database
        env["XDG_CURRENT_DESKTOP"] = "lumoratest"
        env["XDG_DESKTOP_PORTAL_DIR"] = portals
        env["HOME"] = os.path.join(folder, "home")
        os.makedirs(env["HOME"])

        bus = self._spawn("dbus", ["dbus-daemon", "--nofork", "--config-file=" + os.path.join(folder, "bus.conf")],
                          folder)
        if not wait_for(lambda: os.path.exists(socket) or bus.poll() is not None, 10) or bus.poll() is not None:
            raise SessionError("the session bus did not come up: " + self.log_text("dbus"))

        store = self._spawn("permission-store", [os.path.join(LIBEXEC, "xdg-permission-store"), "--replace"], folder)
        if not wait_for(lambda: store.poll() is None and self._bus_has("org.freedesktop.impl.portal.PermissionStore"), 10):
            raise SessionError("the permission store did not come up: " + self.log_text("permission-store"))
        granted = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.PermissionStore",
             "/org/freedesktop/impl/portal/PermissionStore",
             "org.freedesktop.impl.portal.PermissionStore.SetPermission",
             "string:devices", "boolean:true", "string:camera", "string:", "array:string:yes"],
            env=env, capture_output=True, text=True, timeout=10)
        if granted.returncode != 0:
            raise SessionError("the camera permission could not be granted: " + granted.stderr)

    def _start_portal(self):
        portal = self._spawn("portal", [os.path.join(LIBEXEC, "xdg-desktop-portal"), "--replace"], self.bus_folder)
        if not wait_for(lambda: portal.poll() is None and self._bus_has("org.freedesktop.portal.Desktop"), 15):
            raise SessionError("the camera portal did not come up: " + self.log_text("portal"))

    def stop(self):
        # The portal first, then PipeWire and WirePlumber, then the permission store and the bus.
        late = [p for p in self.processes if p[0] == "portal"]
        for _, process in late:
            stop_process(process)
        if self.folder:
            script = os.path.join(self.source_root, "scripts", "pw-session")
            subprocess.run([script, "stop", self.folder], capture_output=True, timeout=60)
            self.folder = None
        for _, process in reversed([p for p in self.processes if p[0] != "portal"]):
            stop_process(process)
        self.processes = []
        if self.bus_folder:
            shutil.rmtree(self.bus_folder, ignore_errors=True)
            self.bus_folder = None


def lumora_node_listed(env):
    try:
        listing = subprocess.run(["pw-cli", "ls", "Node"], env=env, capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        return False
    return 'node.name = "Lumora"' in listing.stdout


def lumora_serial(env):
    """The object serial of the "Lumora" node (it changes with every run of the camera), or None."""
    listing = subprocess.run(["pw-cli", "ls", "Node"], env=env, capture_output=True, text=True, timeout=5).stdout
    serial = None
    for line in listing.splitlines():
        key, _, value = line.strip().partition(" = ")
        if line.lstrip().startswith("id "):
            serial = None
        elif key == "object.serial":
            serial = value.strip('"')
        elif key == "node.name" and value == '"Lumora"':
            return serial
    return None


class EngineRun:
    """lumora-demo on the test picture until stopped; the camera is up once the object is entered."""

    def __init__(self, bin_dir, test_image, env, seconds=600):
        self.command = [os.path.join(bin_dir, "lumora-demo"), str(seconds), "0"]
        self.env = dict(env)
        self.env["LUMORA_TEST_IMAGE"] = test_image
        self.process = None
        self.log = tempfile.NamedTemporaryFile(prefix="lumora-engine-", suffix=".log", delete=False)

    def __enter__(self):
        self.process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        up = wait_for(lambda: self.process.poll() is not None or lumora_node_listed(self.env), 20, 0.1)
        if not up or self.process.poll() is not None:
            self.stop()
            raise SessionError("the engine did not bring up the Lumora camera:\n" + self.log_text())
        return self

    def __exit__(self, *exc):
        self.stop()
        os.unlink(self.log.name)

    def stop(self):
        stop_process(self.process, 15)

    def log_text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()


class SectionRecorder:
    """Digests of every frame the engine publishes while it runs, at both sizes a frame may have."""

    def __init__(self):
        self.lock = threading.Lock()
        self.digests = {size: set() for size in SIZES}  # guarded by lock
        self.frames = 0                                 # guarded by lock
        self.newest = {}                                # size -> bytes of the newest frame; guarded by lock
        self.running = False
        self.thread = None

    def __enter__(self):
        self.view = None
        self.inode = None
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        if self.view is not None:
            self.view.close()

    def _map(self):
        """Maps the section, again when the object under its name changed; False while there is none.
        The camera creates it when a video application starts the stream."""
        try:
            info = os.stat(SECTION_PATH)
        except OSError:
            return False
        if self.view is not None and info.st_ino == self.inode:
            return True
        if info.st_size < HEADER_BYTES + 2 * SLOT_BYTES:
            return False
        if self.view is not None:
            self.view.close()
            self.view = None
        with open(SECTION_PATH, "rb") as f:
            self.view = mmap.mmap(f.fileno(), HEADER_BYTES + 2 * SLOT_BYTES, prot=mmap.PROT_READ)
        self.inode = info.st_ino
        return True

    def _sequence(self):
        return struct.unpack_from("<I", self.view, 24)[0]

    def _watch(self):
        last = None
        checked = 0.0
        while self.running:
            if time.monotonic() - checked > 0.2:
                checked = time.monotonic()
                inode = self.inode
                if not self._map():
                    time.sleep(0.01)
                    continue
                if self.inode != inode:
                    last = self._sequence()  # only frames published from now on count
            if self.view is None:
                continue
            sequence = self._sequence()
            if sequence == last or sequence == 0:
                time.sleep(0.002)
                continue
            # The protocol's reader step: copy the newest slot, then check the writer did not move on.
            start = HEADER_BYTES + (sequence & 1) * SLOT_BYTES
            slot = self.view[start:start + SLOT_BYTES]
            if self._sequence() != sequence:
                continue  # the slot was reused during the copy: take the next frame
            last = sequence
            with self.lock:
                self.frames += 1
                for width, height in SIZES:
                    frame = slot[:width * height * 3 // 2]
                    self.digests[(width, height)].add(hashlib.sha1(frame).hexdigest())
                    self.newest[(width, height)] = frame

    def published(self, nv12, width, height):
        """True when the engine published exactly these NV12 bytes at this size."""
        with self.lock:
            return hashlib.sha1(nv12).hexdigest() in self.digests[(width, height)]

    def closest(self, nv12, width, height):
        """How far a frame is from the newest one published at its size: (differing bytes, largest
        difference), for the failure message."""
        with self.lock:
            newest = self.newest.get((width, height))
        if newest is None or len(newest) != len(nv12):
            return None
        differing = sum(1 for a, b in zip(nv12, newest) if a != b)
        largest = max((abs(a - b) for a, b in zip(nv12, newest)), default=0)
        return differing, largest
