#!/usr/bin/python3
"""Drives the editor sheets of the real brevato window over AT-SPI.

Run inside a session bus and an X server (run_window_e2e.sh sets both up,
with BREVATO_E2E_DRIVER=drive_editors.py):

    drive_editors.py names BREVATO WORKDIR [OUTDIR]

"names": a custom name built in the token sheet from typed text and tokens
of the token menu, a number token's Settings in the number window, then an
export whose file names follow the pattern. With OUTDIR, screenshots of the
token sheet, the number window and the watermark sheet are written there.
Exits 0 on success, 1 with the reason on stderr.
"""

import os
import shutil
import subprocess
import sys
import time

from drive_window import (KEY_DOWN, KEY_RETURN, Atspi, Failure, Program, answer_folder_panel, choose, find,
                          key, labelled_by, make_images, press, pyatspi, set_text, set_up_export, shoot, showing,
                          wait_for, walk, written)

KEY_MENU = 0xFF67  # the context-menu key


def window_named(prog, name):
    """A top-level window of the program (a sheet is a dialog of its own)."""
    def look():
        for n in walk(prog.app):
            if n.getRoleName() in ("dialog", "frame") and n.name == name and showing(n):
                return n
        return None
    return wait_for("the window '%s'" % name, look, timeout=30)


# The token menu's items, first to last, as the sheet lists them at its top level.
TOKEN_MENU = ["Original Name", "Index number"]


def add_token(prog, sheet, title):
    """Opens the sheet's token menu with a click on its button and chooses
    an item from the keyboard: the popup is a window of its own, which the
    accessibility tree does not list."""
    button = wait_for("the Add Token button", lambda: find(sheet, "push button", "Add Token"), timeout=10)
    e = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                   check=True)
    time.sleep(0.6)
    for _ in range(TOKEN_MENU.index(title) + 1):
        key(KEY_DOWN)
    key(KEY_RETURN)
    time.sleep(0.3)


def labels(root):
    return [n.name for n in walk(root) if n.getRoleName() == "label" and showing(n)]


def wait_for_label(what, root, wanted):
    """A label reads as its text: wait until one shows `wanted`."""
    try:
        wait_for(what, lambda: wanted in labels(root), timeout=10)
    except Failure:
        raise Failure("%s: no label reads '%s' among %s" % (what, wanted, labels(root)))


def case_names(binary, workdir, outdir=None):
    images = os.path.join(workdir, "photos")
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    make_images(images, [(400, 300), (300, 200)])

    prog = Program(binary, [images], workdir)
    try:
        lst = prog.control("list", "Image list")
        wait_for("two images in the list", lambda: lst.childCount == 2, timeout=30)
        name = wait_for("the menu labelled 'Name'", lambda: labelled_by(prog.window, "Name"), timeout=30)
        choose(name, ["Original name", "Custom name"], "Custom name")

        press(prog.control("push button", "Edit Name"))
        sheet = window_named(prog, "Custom Name")
        field = wait_for("the name pattern", lambda: find(sheet, "text", "Name pattern"), timeout=10)
        set_text(field, "Trip-")
        add_token(prog, sheet, "Original Name")
        add_token(prog, sheet, "Index number")
        wait_for_label("the example line", sheet, "Example: Trip-aName1")

        # The number chip's menu, from the keyboard: the caret stands after it.
        # Its one item, "Settings...", is chosen from the keyboard too.
        key(KEY_MENU)
        time.sleep(0.6)
        key(KEY_DOWN)
        key(KEY_RETURN)
        number = window_named(prog, "Index Number")
        digits = wait_for("the digit field", lambda: find(number, "text", "Number of digits"), timeout=10)
        set_text(find(number, "text", "Starting number"), "7")
        set_text(digits, "3")
        wait_for_label("the number example", number, "007")
        if outdir:
            shoot(os.path.join(outdir, "number-window.png"), number)
        press(find(number, "push button", "Close"))
        wait_for_label("the example with the new number", sheet, "Example: Trip-aName007")
        if outdir:
            shoot(os.path.join(outdir, "token-sheet.png"), sheet)
        press(find(sheet, "push button", "OK"))
        wait_for("the sheet to close", lambda: not showing(sheet), timeout=10)

        if outdir:
            press(prog.control("push button", "Edit Watermark"))
            mark = window_named(prog, "Watermark")
            time.sleep(0.5)
            shoot(os.path.join(outdir, "watermark-sheet.png"), mark)
            press(find(mark, "push button", "Cancel"))
            wait_for("the watermark sheet to close", lambda: not showing(mark), timeout=10)

        set_up_export(prog, 120)
        press(prog.control("push button", "Export"))
        answer_folder_panel(prog, out)
        wait_for("two files written", lambda: len(written(out)) == 2)
        stems = sorted(os.path.splitext(f)[0] for f in written(out))
        if stems != ["Trip-photo000007", "Trip-photo001008"]:
            raise Failure("the files are named %s" % written(out))
        prog.quit()
    finally:
        prog.stop()


def main(argv):
    if shutil.which("xdotool") is None:
        print("skipped: xdotool is not installed")
        return 77
    Atspi.set_timeout(2000, 15000)
    case, binary, workdir = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    try:
        if case == "names":
            outdir = os.path.abspath(argv[4]) if len(argv) > 4 else None
            if outdir:
                os.makedirs(outdir, exist_ok=True)
            case_names(binary, workdir, outdir)
        else:
            raise Failure("unknown case " + case)
    except Failure as e:
        sys.stderr.write("FAILED: %s\n" % e)
        log = os.path.join(workdir, "brevato.log")
        if os.path.exists(log):
            sys.stderr.write("--- brevato's output:\n" + open(log).read())
        return 1
    print("ok: " + case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
