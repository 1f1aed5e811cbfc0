#!/usr/bin/python3
"""A program that only opens /dev/video* reads the Lumora camera through pw-v4l2 (Debian's pipewire-v4l2):
ffmpeg's V4L2 input, run under pw-v4l2 in a private PipeWire session with the engine on the test picture.

  v4l2_camera.py --bin BUILD/bin --source-root ROOT --test-image PICTURE

ffmpeg opens /dev/video0 (which need not exist: the interposer answers the open; PIPEWIRE_V4L2_TARGET
names the Lumora node, as a user with other cameras would), asks for NV12 at 1280 x 720 and keeps 90
frames as they arrive; every one of them must be, byte for byte, a frame the
engine published. Exit code 0 when that held, 1 otherwise.
"""
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import argparse
import os
import subprocess
import tempfile
import time

from client_session import EngineRun, PrivateSession, SectionRecorder, SessionError, lumora_serial

FRAMES = 90
WIDTH, HEIGHT = 1280, 720


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--test-image", required=True)
    args = parser.parse_args()

    frame_bytes = WIDTH * HEIGHT * 3 // 2
    with tempfile.TemporaryDirectory(prefix="lumora-v4l2-") as folder:
        received = os.path.join(folder, "frames.nv12")
        # -fps_mode passthrough: every frame as it came, none repeated or dropped to keep a rate.
        command = ["pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                   "-f", "v4l2", "-input_format", "nv12", "-video_size", "%dx%d" % (WIDTH, HEIGHT),
                   "-i", "/dev/video0", "-frames:v", str(FRAMES), "-fps_mode", "passthrough",
                   "-f", "rawvideo", "-y", received]
        try:
            with PrivateSession(args.source_root) as session, \
                    EngineRun(args.bin, args.test_image, session.env) as engine, \
                    SectionRecorder() as recorder:
                serial = lumora_serial(session.env)
                if serial is None:
                    raise SessionError("the Lumora node has no object serial")
                env = dict(session.env, PIPEWIRE_V4L2_TARGET=serial)
                started = time.monotonic()
                ffmpeg = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
                seconds = time.monotonic() - started
                with open(received, "rb") as f:
                    data = f.read()
                frames = [data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)]
                matching = [recorder.published(frame, WIDTH, HEIGHT) for frame in frames]
                engine_alive = engine.process.poll() is None
        except SessionError as error:
            print("v4l2 test: " + str(error))
            return 1
        except subprocess.TimeoutExpired:
            print("v4l2 test: ffmpeg did not finish within 60 s")
            return 1

    failures = []
    print("/dev/video0 exists on this machine: %s" % ("yes" if os.path.exists("/dev/video0") else "no"))
    print("ffmpeg under pw-v4l2 (PIPEWIRE_V4L2_TARGET=%s): exit code %d, %d frames of %dx%d NV12 in %.2f s (start included)" % (
        serial, ffmpeg.returncode, len(frames), WIDTH, HEIGHT, seconds))
    print("frames equal to one the engine published: %d of %d" % (sum(matching), len(frames)))
    if ffmpeg.returncode != 0:
        failures.append("ffmpeg failed: " + ffmpeg.stderr[-3000:])
    if len(data) != FRAMES * frame_bytes:
        failures.append("ffmpeg wrote %d bytes, not %d frames of %d" % (len(data), FRAMES, frame_bytes))
    for index, ok in enumerate(matching):
        if not ok:
            failures.append("frame %d is not a frame the engine published (against the newest: differing bytes, "
                            "largest difference = %s)" % (index, recorder.closest(frames[index], WIDTH, HEIGHT)))
    if not engine_alive:
        failures.append("the engine stopped during the test")
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("v4l2 test: passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
