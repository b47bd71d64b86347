#!/usr/bin/python3
"""The presets over AT-SPI, as a user meets them (a case of drive_window.py):

    drive_window.py presets BREVATO WORKDIR [OUTDIR]

The width is set in one window and saved as the preset "Web"; a second
window (a second launch hands it its images) has its width changed, chooses
"Web" from its own Presets menu, and exports: the files must have the
preset's width. With OUTDIR, the settings export, save and manager sheets are photographed.
"""

import os
import subprocess
import time

from drive_window import (Failure, Program, find, header, make_images, press, set_text, set_up_export,
                          answer_folder_panel, showing, shoot, wait_for, walk, written)


def frames(prog):
    return [n for n in walk(prog.app) if n.getRoleName() == "frame" and n.name == "Brevato"]


def image_count(frame):
    lst = find(frame, "list", "Image list")
    return lst.childCount if lst is not None else -1


def dialog(prog, title):
    return wait_for("the sheet '%s'" % title, lambda: find(prog.app, "dialog", title), timeout=30)


def menu_item(frame, name):
    node = wait_for("menu item '%s'" % name, lambda: find(frame, "menu item", name, False), timeout=30)
    node.queryAction().doAction(0)
    time.sleep(0.4)


def case_presets(binary, workdir, outdir=None):
    first_images = make_images(os.path.join(workdir, "photos"), [(400, 300)])
    more = make_images(os.path.join(workdir, "more"), [(400, 300), (640, 480), (300, 400)])
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    if outdir:
        os.makedirs(outdir, exist_ok=True)
    preset = os.path.join(os.environ["XDG_DATA_HOME"], "brevato", "Presets", "Web.bvdata")

    prog = Program(binary, [os.path.dirname(first_images[0])], workdir)
    try:
        wait_for("one image in the first window", lambda: image_count(prog.window) == 1, timeout=30)
        set_up_export(prog, 120)

        if outdir:
            menu_item(prog.window, "Export Settings…")
            export_sheet = dialog(prog, "Export Settings")
            time.sleep(0.5)
            shoot(os.path.join(outdir, "export-settings.png"), export_sheet)
            press(find(export_sheet, "push button", "Cancel"))
            wait_for("the export sheet gone", lambda: not showing(export_sheet), timeout=30)

        menu_item(prog.window, "Save Preset")
        sheet = dialog(prog, "Save Preset")
        if outdir:
            time.sleep(0.5)
            shoot(os.path.join(outdir, "save-preset.png"), sheet)
        set_text(wait_for("the name field", lambda: find(sheet, "text", "Name"), timeout=10), "Web")
        press(find(sheet, "push button", "Save"))
        wait_for("the preset written", lambda: os.path.exists(preset), timeout=30)
        wait_for("the sheet gone", lambda: not showing(sheet), timeout=30)

        # A second launch: its images get a window of their own.
        second = subprocess.run([binary] + more, env=prog.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        if second.returncode != 0:
            raise Failure("the second launch ended with %d: %s" % (second.returncode, second.stdout))
        window = wait_for("the second window with three images",
                          lambda: next((f for f in frames(prog) if image_count(f) == 3), None))

        width = wait_for("the second window's width", lambda: find(window, "spin button", "Width"), timeout=30)
        set_text(width, "300")
        wait_for("the width to read 300", lambda: width.queryValue().currentValue == 300, timeout=10)
        menu_item(window, "Web")
        wait_for("the preset's width", lambda: width.queryValue().currentValue == 120, timeout=10)

        if outdir:
            menu_item(window, "Manage Presets")
            manager = dialog(prog, "Manage Presets")
            time.sleep(0.5)
            shoot(os.path.join(outdir, "manage-presets.png"), manager)
            press(find(manager, "push button", "Done"))
            wait_for("the manager gone", lambda: not showing(manager), timeout=30)

        press(wait_for("the Export button", lambda: find(window, "push button", "Export"), timeout=30))
        answer_folder_panel(prog, out)
        wait_for("three files written", lambda: len(written(out)) == 3)
        for f in written(out):
            if header(os.path.join(out, f), "width") != 120:
                raise Failure("%s is not 120 pixels wide: the preset was not applied" % f)
        prog.quit()
    finally:
        prog.stop()
