#!/usr/bin/python3
"""Drives the real brevato window over AT-SPI, as a user would.

Run inside a session bus and an X server (run_window_e2e.sh sets both up):

    drive_window.py export      BREVATO WORKDIR
    drive_window.py cancel      BREVATO WORKDIR
    drive_window.py handoff     BREVATO WORKDIR
    drive_window.py drop        BREVATO WORKDIR XDND_SOURCE
    drive_window.py screenshots BREVATO WORKDIR OUTDIR
    drive_window.py presets     BREVATO WORKDIR [OUTDIR]   (drive_presets.py)

Controls are found by their accessible names, and a menu (combo box) by the
label that names it, as a screen reader finds them. Exits 0 on success, 1 with
the reason on stderr.
"""

import hashlib
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

# X keysyms of the keys a user presses in an open menu.
KEY_DOWN = 0xFF54
KEY_RETURN = 0xFF0D

WAIT = 120.0  # seconds: generous, the build runs under the sanitizers


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=WAIT, step=0.2):
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # a node that went away while looking
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def states(node):
    return node.getState().getStates()


def showing(node):
    return pyatspi.STATE_SHOWING in states(node)


def find(root, role, name, only_showing=True):
    for n in walk(root):
        if n.getRoleName() == role and n.name == name and (not only_showing or showing(n)):
            return n
    return None


def labelled_by(root, label):
    """The control a visible label names (a combo box reads as its current text)."""
    for n in walk(root):
        if n.getRoleName() == "label":
            continue
        for r in n.getRelationSet():
            if r.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                continue
            if any(r.getTarget(i).name == label for i in range(r.getNTargets())):
                return n
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "Click", "Toggle"):
            action.doAction(i)
            # Qt's press is an animated click.
            time.sleep(0.4)
            return
    raise Failure("'%s' cannot be pressed" % node.name)


def key(keysym):
    # Synthesised on the display by the accessibility registry, so it reaches
    # whichever window has the keyboard (here the open menu).
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.2)


def choose(combo, choices, wanted):
    """Opens the menu and steps down to `wanted` with the keyboard."""
    current = choices.index(combo.name)
    target = choices.index(wanted)
    if target < current:
        raise Failure("choose() only steps down")
    action = combo.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("ShowMenu"))
    popup = combo.getChildAtIndex(0)
    wait_for("the menu to open", lambda: showing(popup), timeout=10)
    time.sleep(0.3)
    for _ in range(target - current):
        key(KEY_DOWN)
    key(KEY_RETURN)
    wait_for("the menu to show '%s'" % wanted, lambda: combo.name == wanted, timeout=10)


def check(box, on):
    if (pyatspi.STATE_CHECKED in states(box)) != on:
        press(box)
    wait_for("'%s' %s" % (box.name, "checked" if on else "clear"),
             lambda: (pyatspi.STATE_CHECKED in states(box)) == on, timeout=10)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)
    time.sleep(0.3)


class Program:
    def __init__(self, binary, args, workdir):
        env = dict(os.environ)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env = env
        self.log_path = os.path.join(workdir, "brevato.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([binary] + args, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.app = wait_for("brevato on the accessibility bus", self._find_app)
            self.window = wait_for("the window 'Brevato'", lambda: find(self.app, "frame", "Brevato"))
        except Failure:
            self.stop()
            raise

    def _find_app(self):
        if self.proc.poll() is not None:
            raise Failure("brevato exited with %d" % self.proc.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "Brevato" and a.get_process_id() == self.proc.pid:
                return a
        return None

    def control(self, role, name):
        return wait_for("%s '%s'" % (role, name), lambda: find(self.window, role, name), timeout=30)

    def menu_item(self, name):
        # Menu items answer even in closed menus.
        node = wait_for("menu item '%s'" % name, lambda: find(self.window, "menu item", name, False), timeout=30)
        node.queryAction().doAction(0)
        time.sleep(0.4)

    def quit(self):
        self.menu_item("Quit")
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("brevato did not end after Quit")
        if code != 0:
            raise Failure("brevato ended with %d after Quit" % code)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def make_images(folder, sizes, noise=False):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, (w, h) in enumerate(sizes):
        path = os.path.join(folder, "photo%03d.png" % i)
        op = "gaussnoise" if noise else "black"
        subprocess.run(["vips", op, path, str(w), str(h)], check=True)
        paths.append(path)
    return paths


def digests(paths):
    out = {}
    for p in paths:
        with open(p, "rb") as f:
            out[p] = hashlib.sha256(f.read()).hexdigest()
    return out


def header(path, field):
    r = subprocess.run(["vipsheader", "-f", field, path], check=True, capture_output=True, text=True)
    return int(r.stdout.strip())


def written(folder):
    return sorted(f for f in os.listdir(folder) if not f.startswith("."))


LOCATIONS = ["The original's folder", "A folder chosen at export", "A new folder named at export"]



def check_outputs(out, originals, sizes, before):
    """One output 120 pixels wide for each original, named after it, and the
    originals unchanged."""
    for original, (w, h) in zip(originals, sizes):
        stem = os.path.splitext(os.path.basename(original))[0]
        made = [f for f in written(out) if os.path.splitext(f)[0] == stem]
        if len(made) != 1:
            raise Failure("no single output for %s in %s" % (stem, written(out)))
        path = os.path.join(out, made[0])
        got = (header(path, "width"), header(path, "height"))
        want = (120, round(h * 120 / w))
        if got != want:
            raise Failure("%s is %dx%d, expected %dx%d" % (made[0], got[0], got[1], want[0], want[1]))
    if digests(originals) != before:
        raise Failure("an original changed")

def set_up_export(prog, width):
    """Only the width limited, to `width`; saved into a folder chosen at export."""
    location = wait_for("the menu labelled 'Save into'", lambda: labelled_by(prog.window, "Save into"), timeout=30)
    choose(location, LOCATIONS, "A folder chosen at export")
    check(prog.control("check box", "Limit width"), True)
    check(prog.control("check box", "Limit height"), False)
    field = prog.control("spin button", "Width")
    set_text(field, str(width))
    wait_for("the width to read %d" % width, lambda: field.queryValue().currentValue == width, timeout=10)


def answer_folder_panel(prog, folder):
    """The panel the export opens: type the folder's path, press Choose."""
    def panel():
        for n in walk(prog.app):
            if n.getRoleName() == "dialog" and showing(n) and find(n, "push button", "Choose"):
                return n
        return None

    dialog = wait_for("the folder panel with 'Choose'", panel, timeout=60)
    name = wait_for("the panel's name field", lambda: labelled_by(dialog, "Directory:"), timeout=10)
    set_text(name, folder)
    press(find(dialog, "push button", "Choose"))
    wait_for("the folder panel to close", lambda: not showing(dialog), timeout=30)


def case_export(binary, workdir):
    images = os.path.join(workdir, "photos")
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    sizes = [(400, 300), (640, 480), (300, 400)]
    originals = make_images(images, sizes)
    before = digests(originals)

    prog = Program(binary, [images], workdir)
    try:
        lst = prog.control("list", "Image list")
        wait_for("three images in the list", lambda: lst.childCount == 3, timeout=30)
        set_up_export(prog, 120)
        press(prog.control("push button", "Export"))
        answer_folder_panel(prog, out)
        wait_for("three files written", lambda: len(written(out)) == 3)
        # The content comes back in place of the status view.
        wait_for("the Export button back", lambda: find(prog.window, "push button", "Export") is not None)
        wait_for("the status view gone", lambda: find(prog.window, "push button", "Cancel") is None)
        check_outputs(out, originals, sizes, before)
        prog.quit()
    finally:
        prog.stop()


def case_cancel(binary, workdir):
    images = os.path.join(workdir, "photos")
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    # Many more images than the run keeps in flight at once (one per core at
    # most), so the cancel lands well before the end.
    count = max(60, 4 * (os.cpu_count() or 1))
    originals = make_images(images, [(2400, 1800)] * count, noise=True)
    before = digests(originals)

    prog = Program(binary, [images], workdir)
    try:
        lst = prog.control("list", "Image list")
        wait_for("%d images in the list" % count, lambda: lst.childCount == count, timeout=60)
        set_up_export(prog, 1200)
        press(prog.control("push button", "Export"))
        answer_folder_panel(prog, out)
        cancel = prog.control("push button", "Cancel")
        wait_for("a first file written", lambda: len(written(out)) >= 1)
        press(cancel)
        wait_for("the Export button back", lambda: find(prog.window, "push button", "Export") is not None)
        wait_for("the status view gone", lambda: find(prog.window, "push button", "Cancel") is None)
        # Nothing more is written once the window is back.
        done = len(written(out))
        time.sleep(2)
        if len(written(out)) != done:
            raise Failure("files were still written after the window came back")
        if not 0 < done < count:
            raise Failure("%d of %d files written after Cancel" % (done, count))
        # Every file there is whole: the run stopped between images.
        for f in written(out):
            if header(os.path.join(out, f), "width") != 1200:
                raise Failure("%s is not 1200 pixels wide" % f)
        print("%d of %d images written before the cancel took" % (done, count))
        if digests(originals) != before:
            raise Failure("an original changed")
        # Still usable: the list holds every image, and the program quits.
        if lst.childCount != count:
            raise Failure("the list holds %d images after the cancel" % lst.childCount)
        prog.quit()
    finally:
        prog.stop()


def case_handoff(binary, workdir):
    """A second launch hands its files to the running program and ends."""
    first = make_images(os.path.join(workdir, "photos"), [(200, 150)] * 2)
    more = make_images(os.path.join(workdir, "more"), [(300, 200)])

    prog = Program(binary, [os.path.dirname(first[0])], workdir)
    try:
        lst = prog.control("list", "Image list")
        wait_for("two images in the list", lambda: lst.childCount == 2, timeout=30)
        second = subprocess.run([binary] + more, env=prog.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=WAIT)
        if second.returncode != 0:
            raise Failure("the second launch ended with %d: %s" % (second.returncode, second.stdout))

        def images_shown():
            return sum(n.childCount for n in walk(prog.app)
                       if n.getRoleName() == "list" and n.name == "Image list")

        # "importImagesInNewWindow" is on by default: the handed file gets a
        # window of its own, in the running program.
        wait_for("the handed image in the running program", lambda: images_shown() == 3)
        desktop = pyatspi.Registry.getDesktop(0)
        programs = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
        if sum(1 for a in programs if a is not None and a.name == "Brevato") != 1:
            raise Failure("more than one brevato on the accessibility bus")
        prog.quit()
    finally:
        prog.stop()


class DragSource:
    """The xdnd_source program: another client on the display, files dragged out of it."""

    def __init__(self, binary, x, y, files, env, workdir):
        self.lines = []
        self.cond = threading.Condition()
        self.err = open(os.path.join(workdir, "xdnd-source.log"), "w")
        self.proc = subprocess.Popen([binary, str(x), str(y)] + files, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.strip())
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # the end of its output
            self.cond.notify_all()

    def wait_line(self, what, predicate, timeout=WAIT):
        """Waits until predicate holds for the lines said so far."""
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate([l for l in self.lines if l is not None]):
                left = end - time.monotonic()
                if left <= 0 or None in self.lines:
                    raise Failure("the drag source: timed out waiting for %s (it said %s)"
                                  % (what, [l for l in self.lines if l is not None]))
                self.cond.wait(left)

    def end(self):
        """Closes its stdin, which ends it."""
        self.proc.stdin.close()
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the drag source did not end")
        if code != 0:
            raise Failure("the drag source ended with %d" % code)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.err.close()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def place_beside(window, size, screen=(1280, 800), gap=40):
    """A free spot for a size x size window: right of `window`, else below it."""
    x, y, w, h = extents(window)
    if x + w + gap + size <= screen[0]:
        return x + w + gap, y + gap
    if y + h + gap + size <= screen[1]:
        return x + gap, y + h + gap
    raise Failure("no room on the screen beside the window at %s" % ((x, y, w, h),))


def case_drop(binary, workdir, source_binary):
    """Files dragged from another program onto the image list, then exported."""
    images = os.path.join(workdir, "photos")
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    sizes = [(400, 300), (640, 480), (300, 400)]
    originals = make_images(images, sizes)
    before = digests(originals)

    prog = Program(binary, [], workdir)
    source = None
    try:
        # By its accessible name, whatever view shows the list.
        lst = prog.control("list", "Image list")
        if lst.childCount != 0:
            raise Failure("the list holds %d images before the drop" % lst.childCount)
        size = 96  # xdnd_source's window
        sx, sy = place_beside(prog.window, size)
        source = DragSource(source_binary, sx, sy, originals, prog.env, workdir)
        source.wait_line("its window on the screen", lambda ls: "ready" in ls)

        # Press on the source; the drag it starts holds the pointer.
        start = (sx + size // 2, sy + size // 2)
        xdotool("mousemove", *start)
        xdotool("mousedown", 1)
        source.wait_line("the drag to start", lambda ls: "dragging" in ls)

        # Across in steps, as a hand would, onto the middle of the list; the
        # last steps all fall inside it.
        lx, ly, lw, lh = extents(lst)
        end = (lx + lw // 2, ly + lh // 2)
        steps = 16
        for i in range(1, steps + 1):
            xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps,
                    start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.05)
        for dx in (8, 16):
            xdotool("mousemove", end[0] + dx, end[1] + dx)
            time.sleep(0.05)
        # The list has answered that it takes the files.
        source.wait_line("the list to accept the drop",
                         lambda ls: [l for l in ls if l.startswith("action ")][-1:] == ["action copy"])
        xdotool("mouseup", 1)
        source.wait_line("the drag to end", lambda ls: any(l.startswith("dropped ") for l in ls))
        if "dropped copy" not in source.lines:
            raise Failure("the drop ended with %s" % [l for l in source.lines if l and l.startswith("dropped")])
        # The list reads the names from the source after the drop, so the
        # source stays until they are there.
        wait_for("three images in the list", lambda: lst.childCount == 3, timeout=60)
        source.end()
        stems = sorted(os.path.splitext(os.path.basename(p))[0] for p in originals)
        names = sorted(os.path.splitext(lst.getChildAtIndex(i).name)[0] for i in range(lst.childCount))
        if names != stems:
            raise Failure("the list shows %s, expected %s" % (names, stems))

        set_up_export(prog, 120)
        press(prog.control("push button", "Export"))
        answer_folder_panel(prog, out)
        wait_for("three files written", lambda: len(written(out)) == 3)
        wait_for("the Export button back", lambda: find(prog.window, "push button", "Export") is not None)
        check_outputs(out, originals, sizes, before)
        prog.quit()
    finally:
        if source is not None:
            source.stop()
        prog.stop()


def shoot(path, window):
    """The screen cut to `window` (there is no window manager, so no frame)."""
    e = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (e.width, e.height, e.x, e.y),
                    "+repage", path], check=True)


def shot_photos(folder, count):
    """`count` photographs for the screenshots, named as a trip's: crops of the
    JPEGs in the folder BREVATO_SHOT_PHOTOS names (scripts/screenshots.sh
    gives the bench's photographs), else gray noise."""
    names = ["beach", "canyon", "dunes", "forest", "glacier", "harbour", "meadow", "summit"]
    src = os.environ.get("BREVATO_SHOT_PHOTOS", "")
    photos = sorted(os.path.join(src, f) for f in os.listdir(src) if f.lower().endswith(".jpg")) if src else []
    if not photos:
        paths = make_images(folder, [(3000, 2000)] * count, noise=True)
        named = []
        for i, p in enumerate(paths):
            to = os.path.join(folder, "%s-%02d.png" % (names[i % len(names)], i // len(names) + 1))
            os.rename(p, to)
            named.append(to)
        return named
    os.makedirs(folder, exist_ok=True)
    made = []
    for i in range(count):
        p = photos[i % len(photos)]
        w, h = header(p, "width"), header(p, "height")
        cw, ch = w * 3 // 5, h * 3 // 5
        corner = (i // len(photos)) % 3
        x, y = [(0, 0), (w - cw, h - ch), ((w - cw) // 2, (h - ch) // 2)][corner]
        to = os.path.join(folder, "%s-%02d.jpg" % (names[i % len(names)], i // len(names) + 1))
        subprocess.run(["vips", "extract_area", p, to + "[Q=85]", str(x), str(y), str(cw), str(ch)], check=True)
        made.append(to)
    return made


def find_named(app, prefix):
    """A top-level window of the program whose name begins with `prefix`."""
    for i in range(app.childCount):
        n = app.getChildAtIndex(i)
        if n is not None and (n.name or "").startswith(prefix):
            return n
    return None


def case_screenshots(binary, workdir, outdir):
    os.makedirs(outdir, exist_ok=True)
    prog = Program(binary, [], workdir)
    try:
        time.sleep(1.0)
        shoot(os.path.join(outdir, "window-empty.png"), prog.window)
    finally:
        prog.menu_item("Quit")
        prog.stop()

    images = os.path.join(workdir, "photos")
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    shot_photos(images, 50)
    prog = Program(binary, [images], workdir)
    try:
        lst = prog.control("list", "Image list")
        wait_for("the images in the list", lambda: lst.childCount == 50, timeout=60)
        set_up_export(prog, 1600)
        # The thumbnails are made in the background; nothing tells when the
        # screen holds them all.
        time.sleep(4.0)
        shoot(os.path.join(outdir, "window-images.png"), prog.window)
        press(prog.control("push button", "Export"))
        answer_folder_panel(prog, out)
        cancel = prog.control("push button", "Cancel")
        wait_for("a few files written", lambda: len(written(out)) >= 3)
        shoot(os.path.join(outdir, "window-export.png"), prog.window)
        if showing(cancel):
            press(cancel)
        wait_for("the Export button back", lambda: find(prog.window, "push button", "Export") is not None)

        # A preview of the first image, written 640 pixels wide.
        set_up_export(prog, 640)
        first = extents(lst.getChildAtIndex(0))
        xdotool("mousemove", str(first[0] + first[2] // 2), str(first[1] + first[3] // 2), "click", "1")
        time.sleep(0.5)
        prog.menu_item("Preview")
        preview = wait_for("the preview window", lambda: find_named(prog.app, "Preview export:"))
        time.sleep(1.0)
        shoot(os.path.join(outdir, "preview.png"), preview)
        subprocess.run(["xdotool", "search", "--name", "^Preview export:", "windowunmap"], check=False)

        # Another look, from the preferences: outlines, subtitles, no shadow,
        # smaller thumbnails.
        prog.menu_item("Preferences…")
        prefs = wait_for("the preferences window",
                         lambda: find(prog.app, "frame", "Preferences") or find(prog.app, "dialog", "Preferences"))
        time.sleep(1.0)
        shoot(os.path.join(outdir, "preferences.png"), prefs)
        for name, on in (("Shadow under thumbnails", False), ("Outline around thumbnails", True),
                         ("Show subtitles", True)):
            check(wait_for("check box '%s'" % name, lambda: find(prefs, "check box", name), timeout=30), on)
        subprocess.run(["xdotool", "search", "--name", "^Preferences$", "windowunmap"], check=False)
        prog.control("slider", "Thumbnail size").queryValue().currentValue = 20
        time.sleep(3.0)
        shoot(os.path.join(outdir, "window-images-look.png"), prog.window)
        prog.menu_item("Quit")
    finally:
        prog.stop()


def main(argv):
    # A slot that opens a dialog may answer late; a timeout is no failure.
    Atspi.set_timeout(2000, 15000)
    case, binary, workdir = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    try:
        if case == "export":
            case_export(binary, workdir)
        elif case == "cancel":
            case_cancel(binary, workdir)
        elif case == "handoff":
            case_handoff(binary, workdir)
        elif case == "drop":
            case_drop(binary, workdir, os.path.abspath(argv[4]))
        elif case == "screenshots":
            case_screenshots(binary, workdir, os.path.abspath(argv[4]))
        elif case == "presets":
            from drive_presets import case_presets
            case_presets(binary, workdir, os.path.abspath(argv[4]) if len(argv) > 4 else None)
        else:
            raise Failure("unknown case " + case)
    except Failure as e:
        sys.stderr.write("FAILED: %s\n" % e)
        for name in ("brevato.log", "xdnd-source.log"):
            log = os.path.join(workdir, name)
            if os.path.exists(log):
                sys.stderr.write("--- %s:\n%s" % (name, open(log).read()))
        return 1
    print("ok: " + case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
