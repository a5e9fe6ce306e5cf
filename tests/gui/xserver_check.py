"""The real program on a real X server (tests/gui/xsession.py: Xvfb, openbox,
xdotool, the widgets read back through Qt's accessibility bridge).

  xserver_check.py BUILD SOURCE window   the main window's place and size
      (scale 2, a restart), a damaged AVI's message (command line and the
      Open dialog), a save into a folder that cannot be written
  xserver_check.py BUILD SOURCE keys     keys and the wheel against ffmpeg's frames
  xserver_check.py BUILD SOURCE save [FRAMES]   a GIF save of a long clip with the
      clip palette through the menus and Qt's file dialog: the menu answers
      during the pass and the frames, the pass in the progress dialog, 中断 in
      the pass and in the frames, the bytes against zent-export's

Exit status 0 passed, 1 failed, 77 skipped (no X server can run here)."""

import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Failure, MapWatch, Session, missing_tools, wait_for  # noqa: E402

# What the messages say (res/messages.h).
MSG_WRITE_OPEN = "書き込みファイルがオープンできません"
MSG_NOT_READABLE = "を開くことができません。"
# Generous: a hang check, not a speed goal (bench/gui/xserver_save.py measures).
MENU_ANSWER_LIMIT = 5.0


def check(cond, what):
    if not cond:
        raise Failure(what)


def log(*args):
    print(*args, flush=True)


# -- shared steps ------------------------------------------------------------
def open_menu_item(s, p, menu_key, item_key):
    """A menu command by its mnemonics, as a user types them (Alt+F, D)."""
    s.key(f"alt+{menu_key}")
    time.sleep(0.3)
    s.key(item_key)


def answer_file_dialog(s, p, title, path):
    """Qt's file dialog: the name typed over the proposed one, then Enter."""
    p.one("dialog", title)
    time.sleep(0.2)
    s.key("alt+n", "ctrl+a")  # ファイル名(N)
    s.type(path)
    s.key("Return")


def message_box(p, timeout=10):
    """The program's message box ("Zent"): its texts, once shown."""
    box = wait_for("the message box", lambda: p.top("alert", "Zent") or p.top("dialog", "Zent"), timeout, 0.05)
    return box, "\n".join(p.texts(box))


def dismiss(s, p, box):
    p.click(p.one("push button", "OK", box))
    wait_for("the message box to close", lambda: not (p.top("alert", "Zent") or p.top("dialog", "Zent")))


# -- window ------------------------------------------------------------------
def check_window(s, source):
    # First start at scale 2 on a 1280 x 900 screen: within the screen.
    p = s.start(env={"QT_SCALE_FACTOR": "2"})
    w = p.window()
    time.sleep(0.5)
    x, y, width, height = p.geometry(w)
    log(f"first start at scale 2: {x},{y} {width}x{height}")
    check(x >= 0 and y >= 0 and x + width <= 1280 and y + height <= 900,
          f"the main window ({x},{y} {width}x{height}) reaches past the 1280 x 900 screen")
    p.close_with_alt_f4(w)

    # Placed, closed, started again: the same place and size.
    p = s.start()
    w = p.window()
    time.sleep(0.3)
    s.xdotool("windowsize", "--sync", w, 700, 520)
    s.xdotool("windowmove", "--sync", w, 130, 90)
    time.sleep(0.3)
    before = p.geometry(w)
    p.close_with_alt_f4(w)
    p = s.start()
    w = p.window()
    time.sleep(0.5)
    after = p.geometry(w)
    log(f"placed: {before}; after a restart: {after}")
    check(before == after, f"the main window came back at {after}, not {before}")
    p.close_with_alt_f4(w)

    # A cut AVI header on the command line: the message, then status 1.
    cut = os.path.join(s.scratch, "cut.avi")
    with open(os.path.join(source, "tests/data/avi/keyint15.avi"), "rb") as f:
        data = f.read()
    with open(cut, "wb") as f:
        f.write(data[:60])
    p = s.start(cut)
    box, text = message_box(p)
    log(f"cut AVI on the command line: {text!r}")
    check(cut + " " + MSG_NOT_READABLE in text, f"the message for {cut} reads {text!r}")
    dismiss(s, p, box)
    check(p.wait() == 1, "the program did not end with status 1 after the message")

    # The same file and an AVI whose RIFF header is followed by garbage,
    # through the Open dialog: a message each, and the program goes on.
    garbage = os.path.join(s.scratch, "garbage.avi")
    with open(garbage, "wb") as f:
        f.write(b"RIFF" + (4000).to_bytes(4, "little") + b"AVI " + hashlib.sha256(b"zent").digest() * 16)
    p = s.start()
    w = p.window()
    p.app()
    for bad in (cut, garbage):
        p.activate(w)
        open_menu_item(s, p, "f", "o")
        answer_file_dialog(s, p, "開く", bad)
        box, text = message_box(p)
        log(f"opened {os.path.basename(bad)}: {text!r}")
        check(bad + " " + MSG_NOT_READABLE in text, f"the message for {bad} reads {text!r}")
        dismiss(s, p, box)
        check(p.alive(), f"the program ended after the message for {bad}")

    # A save into a folder where the file cannot be made: the message names
    # the folder's reason. As root every mode bit is ignored, so a folder of
    # sysfs stands for it there.
    movie = os.path.join(s.scratch, "keyint15.avi")  # the dialog starts in its folder
    shutil.copy(os.path.join(source, "tests/data/avi/keyint15.avi"), movie)
    if os.getuid() == 0:
        target_dir = "/sys"
    else:
        target_dir = os.path.join(s.scratch, "closed")
        os.mkdir(target_dir, 0o555)
    p.activate(w)
    open_menu_item(s, p, "f", "o")
    answer_file_dialog(s, p, "開く", movie)
    p.one("frame", "keyint15.avi", timeout=10)
    for kind in ("gif", "bmp"):
        target = os.path.join(target_dir, f"zent-x-check.{kind}")
        p.activate(w)
        open_menu_item(s, p, "f", "d")
        fd = p.one("dialog", "名前を付けて保存")
        if kind == "bmp":
            choose_file_type(s, p, fd, "BMPファイル(ﾌﾙｶﾗｰ)")
        answer_file_dialog(s, p, "名前を付けて保存", target)
        box, text = message_box(p)
        log(f"saved into {target_dir} as {kind}: {text!r}")
        check(MSG_WRITE_OPEN in text or "画像の保存中にエラーが発生しました。" in text,
              f"the message for {target} reads {text!r}")
        check(target_dir in text, f"the message for {target} does not name the folder: {text!r}")
        check(not os.path.exists(target), f"{target} was made")
        dismiss(s, p, box)
    p.close_with_alt_f4(w)


def choose_file_type(s, p, fd, text):
    """The save dialog's file type of that text, chosen from its list."""
    types = [c for c in p.find("combo box", within=fd) if (c.get_name() or "").startswith("GIFファイル")]
    check(types, "the save dialog has no list of file types")
    p.click(types[0])
    time.sleep(0.3)
    s.key("Down", "Return")  # the list's second line
    wait_for(f"the file type {text}", lambda: types[0].get_name().startswith(text), 5, 0.05)


# -- keys --------------------------------------------------------------------
def ffmpeg_frames(movie, w, h):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-fps_mode", "passthrough", "-"], check=True, capture_output=True).stdout
    size = w * h * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def check_keys(s, source):
    movie = os.path.join(source, "tests/data/avi/keyint15.avi")  # 32 x 24, key frames 0, 15, 30
    fw, fh = 32, 24
    frames = ffmpeg_frames(movie, fw, fh)
    n = len(frames)
    check(n == 40, f"ffmpeg decodes {n} frames of {movie}, not 40")
    p = s.start(movie)
    w = p.window()
    child = p.one("frame", "keyint15.avi")
    status = next(o for o in p.find("status bar") if o.get_role_name() == "status bar")

    def client():
        """The view's picture area on the screen (the filler above the bar)."""
        views = sorted((p.extents(o) for o in p.find("filler", within=child)), key=lambda e: e[3])
        check(views, "the document window has no picture area")
        return views[0]

    def prompt():
        status.clear_cache()
        return p.texts(status)[0] if p.texts(status) else ""

    cx, cy, cw, ch = client()
    # The visible area is one pixel short of the frame each way, the frame
    # drawn at its size from the top left: its last column and row are just
    # outside.
    check((cw, ch) == (fw - 1, fh - 1), f"the picture area is {cw}x{ch}, not {fw - 1}x{fh - 1}")

    def visible(frame):
        rows = [frames[frame][y * fw * 3:(y * fw + cw) * 3] for y in range(ch)]
        return b"".join(rows)

    def picture():
        return s.screenshot().crop((cx, cy, cx + cw, cy + ch)).tobytes()

    def expect(frame, what, want_prompt=None):
        # The picture follows the key at once; the server may be a paint behind.
        end = time.monotonic() + 3
        while True:
            got = picture()
            if got == visible(frame):
                break
            if time.monotonic() > end:
                same = [i for i in range(n) if visible(i) == got]
                raise Failure(f"{what}: the window shows frame {same or '(none of the movie)'}, not frame {frame}")
            time.sleep(0.05)
        if want_prompt:
            check(prompt() == want_prompt, f"{what}: the prompt reads {prompt()!r}, not {want_prompt!r}")

    s.click(cx + cw // 2, cy + ch // 2)  # the view takes the keys
    expect(0, "first picture")
    for f in range(1, 18):  # across the key frame 15
        s.key("Right")
        expect(f, "Right", "次の画面を表示します")
    for f in range(16, 11, -1):  # back over it onto delta frames
        s.key("Left")
        expect(f, "Left", "前の画面を表示します")
    s.key("End")
    expect(n - 1, "End", "最後の画面に移動します")
    s.key("Left")
    expect(n - 2, "Left from the end")
    s.key("Home")
    expect(0, "Home", "先頭の画面に移動します")
    s.key("Left")
    expect(0, "Left at the first frame")
    # The wheel over the picture: toward the user (button 5) goes on.
    s.xdotool("mousemove", "--sync", cx + cw // 2, cy + ch // 2)
    s.xdotool("click", 5)
    expect(1, "wheel", "次の画面を表示します")
    s.xdotool("click", "--repeat", 3, "--delay", 50, 5)
    expect(4, "wheel, three notches")
    s.xdotool("click", 4)
    expect(3, "wheel back", "前の画面を表示します")
    log("Right, Left, End, Home and the wheel: ffmpeg's frames")

    # + and - and Ctrl+wheel through the zoom table 50/75/100/150/200, on a
    # key frame: a size change of a movie window reloads its frame as a key
    # frame (a delta frame moves on to the next key frame).
    s.key("Home")
    expect(0, "Home")
    steps = (("plus", 150, "画像を150%に拡大します"), ("plus", 200, "画像を200%に拡大します"),
             ("plus", 200, None), ("minus", 150, "画像を150%に拡大します"), ("minus", 100, "元のｻｲｽﾞで表示します"),
             ("minus", 75, "画像を75%に縮小します"), ("minus", 50, "画像を50%に縮小します"),
             ("ctrl+wheel away", 75, "画像を75%に縮小します"), ("ctrl+wheel away", 100, "元のｻｲｽﾞで表示します"))
    for key, percent, want_prompt in steps:
        if key == "ctrl+wheel away":
            x, y, width, height = client()
            s.xdotool("mousemove", "--sync", x + width // 2, y + height // 2)
            s.xdotool("keydown", "ctrl", "click", 4, "keyup", "ctrl")
        else:
            s.key(key)
        want = (fw * percent // 100 - 1, fh * percent // 100 - 1)
        wait_for(f"a picture area of {want[0]}x{want[1]} at {percent}% after {key}",
                 lambda: client()[2:] == want, 3, 0.05)
        if want_prompt:
            check(prompt() == want_prompt, f"{key} to {percent}%: the prompt reads {prompt()!r}")
    cx, cy, cw, ch = client()
    expect(0, "the frame after zooming back")
    log("+, - and Ctrl+wheel: the zoom table")

    # Space plays and stops: the picture moves on, then holds.
    s.key("space")
    wait_for("playback after Space", lambda: picture() != visible(0), 5, 0.05)
    check(prompt() == "動画を再生します", f"Space: the prompt reads {prompt()!r}")
    s.key("space")
    check(wait_for("the stop", lambda: prompt() == "動画を停止します", 3, 0.05), "Space did not stop")
    time.sleep(0.2)
    held = picture()
    time.sleep(0.5)
    check(picture() == held, "the picture still moves after the second Space")
    log("Space: plays and stops")
    p.close_with_alt_f4(w)


# -- save --------------------------------------------------------------------
def framemd5(path):
    """One hash a frame of the GIF as ffmpeg decodes it; ffmpeg must read it
    without a word."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-pix_fmt", "rgb24",
                        "-f", "framemd5", "-"], capture_output=True, text=True)
    check(r.returncode == 0 and not r.stderr.strip(), f"ffmpeg cannot read {path}: {r.stderr.strip()}")
    return [line.rsplit(",", 1)[1].strip() for line in r.stdout.splitlines() if line and not line.startswith("#")]


class SaveRun:
    """One save through the menus and the file dialog, watched: the progress
    dialog's counter texts, and the menu's answers to clicks."""

    def __init__(self, s, p, w, watch, menu_at, target):
        self.s, self.p, self.w, self.watch, self.menu_at, self.target = s, p, w, watch, menu_at, target
        self.texts = []
        self.answers = {}

    def start(self):
        s, p = self.s, self.p
        p.activate(self.w)
        open_menu_item(s, p, "f", "d")
        answer_file_dialog(s, p, "名前を付けて保存", self.target)
        self.t0 = time.monotonic()
        self.dialog = wait_for("the progress dialog", lambda: p.top("dialog", "画像の保存"), 10, 0.02)
        kids = p.children(self.dialog)
        self.counter = next(k for k in kids if k.get_role_name() == "label" and k.get_name() != "画像を保存中です")
        self.abort = next(k for k in kids if k.get_role_name() == "push button")
        check(self.abort.get_name() == "中断", f"the progress dialog's button reads {self.abort.get_name()!r}")

    def text(self):
        t = self.counter.get_name()
        if not self.texts or self.texts[-1] != t:
            self.texts.append(t)
        return t

    def running(self):
        return self.p.top("dialog", "画像の保存") is not None

    def menu_answer(self, phase):
        """Clicks the 表示 menu, waits for it to appear, closes it."""
        s = self.s
        s.xdotool("mousemove", "--sync", *self.menu_at)
        t = time.monotonic()
        s.xdotool("click", 1)
        answer = self.watch.popup_after(t, MENU_ANSWER_LIMIT)
        check(answer is not None, f"the menu did not open within {MENU_ANSWER_LIMIT} s of a click during the {phase}")
        self.answers[phase] = answer
        s.key("Escape")
        log(f"  menu answered in {answer * 1000:.0f} ms during the {phase} ({self.texts[-1]})")

    def until(self, cond, what, timeout=120):
        end = time.monotonic() + timeout
        while True:
            if not self.running():
                return False
            t = self.text()
            if cond(t):
                return True
            check(time.monotonic() < end, f"{what} not seen within {timeout} s (last: {t!r})")
            time.sleep(0.03)

    def stop(self):
        """中断, clicked as a user does; the dialog goes at once (the loop
        closes it when it has finished the file)."""
        self.s.xdotool("mousemove", "--sync", 5, 5)
        self.p.click(self.abort)
        log(f"  中断 at {self.texts[-1]}")
        wait_for("the progress dialog to go after 中断", lambda: not self.running(), 30, 0.05)

    def finish(self, timeout=300):
        wait_for("the end of the save", lambda: not self.running(), timeout, 0.1)
        self.seconds = time.monotonic() - self.t0


def in_pass(n):
    return lambda t: t.startswith("(ﾊﾟﾚｯﾄ作成 ") and t.endswith(f" / {n})")


def in_frames(n, at_least):
    def test(t):
        if not t.startswith("(ﾌﾚｰﾑ "):
            return False
        return int(t.split()[1]) >= at_least and t.endswith(f" / {n})")
    return test


def check_save(s, source, count):
    folder = os.path.join(s.scratch, "clip")
    os.mkdir(folder)
    movie = os.path.join(folder, "long.avi")
    t = time.monotonic()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                    "-frames:v", str(count), "-c:v", "mjpeg", "-q:v", "6", "-pix_fmt", "yuvj420p", movie], check=True)
    log(f"fixture: {count} frames of 1280x720 MJPEG, made in {time.monotonic() - t:.1f} s")
    watch = MapWatch(s)
    p = s.start(movie)
    w = p.window()
    p.app()
    menu = p.find("menu item", "表示(V)", skip=())
    check(menu, "the menu bar has no 表示(V)")
    menu_at = p.centre(menu[0])

    # The settings as a user makes them: every frame, the clip palette.
    p.activate(w)
    open_menu_item(s, p, "f", "m")
    d = p.one("dialog", "保存画像の設定")
    p.click(p.one("page tab", "GIFアニメーションの設定", d))
    p.click(p.one("radio button", "すべてのﾌﾚｰﾑ", d))
    p.click(p.one("page tab", "画質の設定", d))
    box = p.one("check box", "全ﾌﾚｰﾑから共通のﾊﾟﾚｯﾄを作る", d)
    p.click(box)
    check(box.get_state_set().contains(s.atspi().StateType.CHECKED), "the clip palette's box is not ticked")
    p.click(p.one("push button", "OK", d))
    wait_for("the settings dialog to close", lambda: not p.top("dialog", "保存画像の設定"))

    def files():
        return sorted(os.listdir(folder))

    # 1. A whole save; the menu answers in the pass and in the frames.
    whole = os.path.join(folder, "whole.gif")
    log("whole save:")
    run = SaveRun(s, p, w, watch, menu_at, whole)
    run.start()
    check(run.until(in_pass(count), "the pass's counter"), "the save ended before its pass was seen")
    run.until(lambda t: int(t.split()[1]) >= count // 4 if in_pass(count)(t) else True, "a quarter of the pass")
    check(in_pass(count)(run.text()), f"the pass was over before the menu was tried: {run.texts}")
    run.menu_answer("pass")
    check(run.until(in_frames(count, count // 5), "the frames' counter"), f"the save ended early: {run.texts}")
    run.menu_answer("frames")
    run.finish()
    log(f"  saved in {run.seconds:.2f} s; counters seen: {run.texts[0]} .. {run.texts[-1]}")
    check(os.path.exists(whole), f"the save made no {whole}")
    reference = os.path.join(folder, "export.gif")
    t = time.monotonic()
    subprocess.run([s.export, "-q", "--palette", "clip", movie, reference], check=True)
    log(f"  zent-export --palette clip: {time.monotonic() - t:.2f} s")
    with open(whole, "rb") as a, open(reference, "rb") as b:
        check(a.read() == b.read(), "the program's GIF differs from zent-export's with the same options")
    log("  the same bytes as zent-export --palette clip")
    whole_frames = framemd5(whole)
    check(len(whole_frames) == count, f"the whole save holds {len(whole_frames)} frames, not {count}")
    os.remove(reference)

    # 2. 中断 in the pass: nothing is written.
    before = files()
    target = os.path.join(folder, "stopped-in-the-pass.gif")
    log("中断 in the pass:")
    run = SaveRun(s, p, w, watch, menu_at, target)
    run.start()
    check(run.until(in_pass(count), "the pass's counter"), "the save ended before its pass was seen")
    run.stop()
    run.finish()
    check(all(not t.startswith("(ﾌﾚｰﾑ") for t in run.texts), f"the frames began before 中断 was seen: {run.texts}")
    check(files() == before, f"中断 in the pass left {sorted(set(files()) - set(before))}")
    check(not p.top("alert", "Zent"), "中断 in the pass brought a message")


    # 3. 中断 in the frames: a whole GIF of the frames written so far.
    target = os.path.join(folder, "stopped-in-the-frames.gif")
    log("中断 in the frames:")
    run = SaveRun(s, p, w, watch, menu_at, target)
    run.start()
    check(run.until(in_frames(count, count // 4), "the frames' counter"), f"the save ended early: {run.texts}")
    run.stop()
    run.finish()
    check(files() == sorted(before + [os.path.basename(target)]),
          f"中断 in the frames left {sorted(set(files()) - set(before))}")
    part = framemd5(target)
    log(f"  {len(part)} whole frames written")
    check(0 < len(part) < count, f"the stopped save holds {len(part)} frames of {count}")
    check(part == whole_frames[:len(part)], "the stopped save's frames are not the first frames of the whole save")
    with open(target, "rb") as f:
        check(f.read()[-1:] == b"\x3b", "the stopped save does not end with the GIF trailer")
    check(p.alive(), "the program ended")
    p.close_with_alt_f4(w)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 1
    build, source, what = sys.argv[1:4]
    missing = missing_tools()
    if missing:
        print("FAIL: missing " + ", ".join(missing) + "; scripts/setup installs them", file=sys.stderr)
        return 1
    try:
        s = Session(build)
    except Failure as e:
        print(f"SKIP: no X server can run here: {e}", file=sys.stderr)
        return 77
    try:
        if what == "window":
            check_window(s, source)
        elif what == "keys":
            check_keys(s, source)
        elif what == "save":
            check_save(s, source, int(sys.argv[4]) if len(sys.argv) > 4 else 400)
        else:
            raise Failure(f"no check named {what}")
    except Failure as e:
        shot = f"/tmp/zent-xserver-{what}-failure.png"
        try:
            s.screenshot().save(shot)
        except Exception:
            shot = "none taken"
        print(f"FAIL: {e} (the screen: {shot})", file=sys.stderr)
        return 1
    finally:
        s.close()
    log("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
