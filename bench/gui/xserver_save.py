#!/usr/bin/python3
"""The program's GIF save through the X server against zent-export's, and
the menu's answer during the save.

  bench/gui/xserver_save.py BUILD [RUNS]

The program runs on an Xvfb display with openbox (tests/gui/xsession.py),
set up as a user does it: 保存画像の設定 from the menu (すべてのﾌﾚｰﾑ, 全ﾌﾚｰﾑから共通の
ﾊﾟﾚｯﾄを作る), then 画像の保存 and Qt's file dialog, the name typed and Enter. The
save's time runs from that Enter to the finished file taking its name (the
safe save renames it into place at the very end); zent-export's is the
process's wall time with the same options (--palette clip), its start and
its open of the movie included. Runs alternate, the median is shown.

The menu's answer: in separate runs, the 表示 menu is clicked every 0.4 s
while the save runs; the answer is the time from the click to the menu's
window being mapped (xev on the root window, no polling). A click counts
for the pass while the save has no temporary file yet, for the frames once
it has one.

The inputs are made with ffmpeg in a scratch folder: testsrc2 in Motion JPEG."""

import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "gui"))
from xsession import MapWatch, Session, wait_for  # noqa: E402

INPUTS = [  # name, ffmpeg size, frames
    ("320x240 MJPEG, 600 frames", "320x240", 600),
    ("1280x720 MJPEG, 400 frames", "1280x720", 400),
]


def uptime():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def make_input(folder, size, frames):
    path = os.path.join(folder, f"clip-{size}-{frames}.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25",
                    "-frames:v", str(frames), "-c:v", "mjpeg", "-q:v", "6", "-pix_fmt", "yuvj420p", path], check=True)
    return path


class Program:
    """The program with the movie open and the clip palette chosen."""

    def __init__(self, s, movie):
        self.s = s
        self.p = s.start(movie)
        self.w = self.p.window()
        p = self.p
        p.app()
        self.menu_at = p.centre(p.find("menu item", "表示(V)", skip=())[0])
        p.activate(self.w)
        s.key("alt+f")
        time.sleep(0.3)
        s.key("m")
        d = p.one("dialog", "保存画像の設定")
        p.click(p.one("page tab", "GIFアニメーションの設定", d))
        p.click(p.one("radio button", "すべてのﾌﾚｰﾑ", d))
        p.click(p.one("page tab", "画質の設定", d))
        p.click(p.one("check box", "全ﾌﾚｰﾑから共通のﾊﾟﾚｯﾄを作る", d))
        p.click(p.one("push button", "OK", d))
        wait_for("the settings dialog to close", lambda: not p.top("dialog", "保存画像の設定"))

    def save(self, target, probe=None):
        """Seconds from Enter in the file dialog to the finished file; with
        probe (a MapWatch), the menu is clicked while it runs and the
        answers are returned by phase."""
        s, p = self.s, self.p
        folder, name = os.path.split(target)
        p.activate(self.w)
        s.key("alt+f")
        time.sleep(0.3)
        s.key("d")
        p.one("dialog", "名前を付けて保存")
        time.sleep(0.2)
        s.key("alt+n", "ctrl+a")
        s.type(target)
        s.xdotool("mousemove", "--sync", *self.menu_at)
        answers = {"pass": [], "frames": []}
        t0 = time.monotonic()
        s.key("Return")
        next_click = t0 + 0.3
        while not os.path.exists(target):
            if probe and time.monotonic() >= next_click:
                unfinished = "." + name + ".zent-unfinished-"
                phase = "frames" if any(f.startswith(unfinished) for f in os.listdir(folder)) else "pass"
                t = time.monotonic()
                s.xdotool("click", 1)
                answer = probe.popup_after(t, 10)
                if answer is not None and not os.path.exists(target):
                    answers[phase].append(answer)
                    s.key("Escape")
                next_click = time.monotonic() + 0.4
            time.sleep(0.005)
        seconds = time.monotonic() - t0
        wait_for("the progress dialog to close", lambda: not p.top("dialog", "画像の保存"), 30, 0.05)
        return seconds, answers

    def close(self):
        self.p.close_with_alt_f4(self.w)


def run_export(s, movie, target):
    t0 = time.monotonic()
    subprocess.run([s.export, "-q", "-f", "--palette", "clip", movie, target], check=True)
    return time.monotonic() - t0


def ms(values):
    if not values:
        return "–"
    return f"{statistics.median(values) * 1000:.0f} / {max(values) * 1000:.0f}"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 1
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = []
    with Session(build) as s:
        watch = MapWatch(s)
        for label, size, frames in INPUTS:
            movie = make_input(s.scratch, size, frames)
            print(f"{label}: load {uptime()}", flush=True)
            prog = Program(s, movie)
            times_p, times_x, answers = [], [], {"pass": [], "frames": []}
            same = True
            reference = os.path.join(s.scratch, "export.gif")
            for i in range(runs):
                target = os.path.join(s.scratch, f"program-{i}.gif")
                sec, _ = prog.save(target)
                times_p.append(sec)
                times_x.append(run_export(s, movie, reference))
                with open(target, "rb") as a, open(reference, "rb") as b:
                    same = same and a.read() == b.read()
                os.remove(target)
                print(f"  run {i + 1}: program {sec:.2f} s, zent-export {times_x[-1]:.2f} s", flush=True)
            for i in range(2):
                target = os.path.join(s.scratch, f"probe-{i}.gif")
                _, a = prog.save(target, watch)
                for k in answers:
                    answers[k] += a[k]
                os.remove(target)
            prog.close()
            tp, tx = statistics.median(times_p), statistics.median(times_x)
            rows.append((label, tp, tx, tp / tx, ms(answers["pass"]), len(answers["pass"]), ms(answers["frames"]),
                         len(answers["frames"]), "same" if same else "DIFFER", uptime()))
    print()
    print("| input | program | zent-export | ratio | menu answer in the pass: median / max (clicks) "
          "| in the frames | bytes | load after |")
    print("|---|---|---|---|---|---|---|---|")
    for label, tp, tx, ratio, ap, np_, af, nf, same, load in rows:
        print(f"| {label} | {tp:.2f} s | {tx:.2f} s | {ratio:.2f} | {ap} ms ({np_}) | {af} ms ({nf}) | {same} | {load} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
