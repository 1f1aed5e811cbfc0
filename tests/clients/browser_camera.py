#!/usr/bin/python3
"""A real browser opens the Lumora camera: Chromium, headless, through the camera portal of a private
session, with the engine running on the test picture.

  browser_camera.py --bin BUILD/bin --source-root ROOT --test-image PICTURE [--shot PNG] [--report TXT]

The page (browser_page.html, served on 127.0.0.1) must list a camera labelled "Lumora", open it at
1280 x 720 and at 1920 x 1080, receive at least 25 frames a second at each, and every frame it sends back
must be, byte for byte, a frame the engine published at that size. Chromium's PipeWire capture sometimes
dies right after the stream starts; the page tries each size up to three times and the figures say how
many attempts it took. With --shot the page then shows the camera and Chromium saves a picture of it.
Exit code 0 when everything held, 1 otherwise; the figures go to the standard output (and --report).
"""
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import argparse
import http.server
import json
import os
import subprocess
import tempfile
import threading
import time
import urllib.parse

from client_session import EngineRun, PrivateSession, SectionRecorder, SessionError, stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
MIN_FPS = 25.0
SAMPLES = 3
# The smallest PNG: one transparent pixel, the answer to the page's held picture.
PIXEL_PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                          "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")


class PageState:
    """What the page reported; filled by the server's threads, read by the test."""

    def __init__(self, recorder):
        self.recorder = recorder
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.devices = None
        self.sizes = []    # the page's report per size
        self.frames = []   # (width, height, attempt, published, distance)
        self.errors = []

    def add_frame(self, width, height, attempt, nv12):
        published = len(nv12) == width * height * 3 // 2 and self.recorder.published(nv12, width, height)
        if not published and len(nv12) == width * height * 3 // 2:
            time.sleep(0.5)  # the recorder polls; give it its turn before calling the frame foreign
            published = self.recorder.published(nv12, width, height)
        distance = None if published else self.recorder.closest(nv12, width, height)
        with self.lock:
            self.frames.append((width, height, attempt, published, distance))


def make_handler(state, page):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _answer(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.urlparse(self.path).path
            if path == "/":
                self._answer(page, "text/html; charset=utf-8")
            elif path == "/hold.png":
                state.done.wait(180)
                self._answer(PIXEL_PNG, "image/png")
            else:
                self.send_error(404)

        def do_POST(self):
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query)
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if url.path == "/frame":
                state.add_frame(int(query["width"][0]), int(query["height"][0]), int(query["attempt"][0]), body)
            elif url.path == "/report":
                kind = query["kind"][0]
                data = json.loads(body or b"{}")
                with state.lock:
                    if kind == "devices":
                        state.devices = data
                    elif kind == "size":
                        state.sizes.append(data)
                    elif kind == "error":
                        state.errors.append(data.get("error", "?"))
                if kind in ("done", "error"):
                    state.done.set()
            self._answer(b"", "text/plain")

    return Handler


def chromium_command(url, profile, shot):
    command = ["chromium", "--headless=new", "--use-fake-ui-for-media-stream",
               "--enable-features=WebRtcPipeWireCamera", "--user-data-dir=" + profile, "--no-first-run",
               "--no-default-browser-check", "--disable-background-networking", "--window-size=1000,700"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run its sandbox as root
    if shot:
        command.append("--screenshot=" + shot)
    return command + [url]


def run_browser(session, state, shot, seconds):
    with open(os.path.join(HERE, "browser_page.html"), "rb") as f:
        page = f.read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(state, page))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    show = "1" if shot else "0"
    url = "http://127.0.0.1:%d/?seconds=%g&samples=%d&show=%s" % (server.server_address[1], seconds, SAMPLES, show)
    profile = tempfile.mkdtemp(prefix="lumora-chromium-")
    log_path = os.path.join(session.bus_folder, "chromium.log")
    with open(log_path, "wb") as log:
        browser = subprocess.Popen(chromium_command(url, profile, shot), env=session.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, cwd=profile)
    try:
        finished = state.done.wait(60 + 4 * 3 * (seconds + 10))
        if shot and finished:
            try:
                browser.wait(30)  # it saves the picture once the page has loaded, then quits
            except subprocess.TimeoutExpired:
                pass
    finally:
        stop_process(browser)
        server.shutdown()
        server.server_close()
        subprocess.run(["rm", "-rf", profile])
    with open(log_path, errors="replace") as f:
        return finished, f.read()


def evaluate(state, finished, browser_log):
    """The failures, as sentences, and the figures, as lines."""
    failures, figures = [], []
    if not finished:
        failures.append("the page did not finish; Chromium's log:\n" + browser_log[-4000:])
    for error in state.errors:
        failures.append("the page failed: " + error)
    labels = [d["label"] for d in state.devices or []]
    figures.append("cameras listed by the page: " + (", ".join(labels) if labels else "none"))
    if "Lumora" not in labels:
        failures.append("the page lists no camera labelled Lumora (it lists: %s)" % labels)
    for width, height in ((1280, 720), (1920, 1080)):
        report = next((s for s in state.sizes if s["result"]["width"] == width), None)
        if report is None:
            failures.append("the page did not open the camera at %dx%d" % (width, height))
            continue
        result, attempts = report["result"], report["attempts"]
        settings = result.get("settings", {})
        figures.append("browser at %dx%d: %d frames in %.2f s, %.1f fps (%s, label %s, attempt %d of 3)" % (
            width, height, result.get("frames", 0), result.get("seconds", 0), result.get("fps", 0),
            result.get("format", "-"), result.get("label", "-"), result.get("attempt", 0)))
        for failed in attempts[:-1]:
            figures.append("  attempt %d ended early: %s" % (
                failed["attempt"], failed.get("error") or "%d frames" % failed.get("seen", 0)))
        if result.get("ended_early"):
            failures.append("at %dx%d the capture ended in all three attempts: %s" % (width, height, attempts))
            continue
        if (settings.get("width"), settings.get("height")) != (width, height):
            failures.append("asked for %dx%d, the track has %s" % (width, height, settings))
        if result.get("label") != "Lumora":
            failures.append("at %dx%d the track is %r, not Lumora" % (width, height, result.get("label")))
        if result.get("fps", 0) < MIN_FPS:
            failures.append("at %dx%d the page received %.1f frames a second, fewer than %g" % (
                width, height, result.get("fps", 0), MIN_FPS))
        frames = [f for f in state.frames if (f[0], f[1]) == (width, height) and f[2] == result["attempt"]]
        matching = sum(1 for f in frames if f[3])
        figures.append("  frames compared with the engine's published NV12: %d, equal: %d" % (len(frames), matching))
        if len(frames) != SAMPLES:
            failures.append("at %dx%d the page sent %d frames, not %d" % (width, height, len(frames), SAMPLES))
        for f in frames:
            if not f[3]:
                failures.append("at %dx%d a frame the page read is not one the engine published "
                                "(against the newest: differing bytes, largest difference = %s)" % (width, height, f[4]))
    return failures, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--test-image", required=True)
    parser.add_argument("--shot", help="save a picture of the page showing the camera here")
    parser.add_argument("--report", help="write the figures here too")
    parser.add_argument("--seconds", type=float, default=5.0, help="counting time at each size")
    args = parser.parse_args()
    if args.shot:
        args.shot = os.path.abspath(args.shot)
        if os.path.exists(args.shot):
            os.unlink(args.shot)

    try:
        with PrivateSession(args.source_root, portal=True) as session, \
                EngineRun(args.bin, args.test_image, session.env) as engine, \
                SectionRecorder() as recorder:
            state = PageState(recorder)
            finished, browser_log = run_browser(session, state, args.shot, args.seconds)
            engine_alive = engine.process.poll() is None
            engine_log = engine.log_text()
            portal_log = session.log_text("portal")
            published = recorder.frames
    except SessionError as error:
        print("browser test: " + str(error))
        return 1

    failures, figures = evaluate(state, finished, browser_log)
    figures.append("engine frames seen in the frame section during the test: %d" % published)
    if not engine_alive:
        failures.append("the engine stopped during the test:\n" + engine_log[-3000:])
    if args.shot:
        saved = os.path.exists(args.shot)
        figures.append("picture of the page: " + (args.shot if saved else "not saved"))
        if not saved:
            failures.append("Chromium saved no picture of the page")
    text = "\n".join(figures) + "\n"
    sys.stdout.write(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text)
    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        print("Chromium's log (end):\n" + browser_log[-3000:])
        print("portal log (end):\n" + portal_log[-3000:])
        return 1
    print("browser test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
