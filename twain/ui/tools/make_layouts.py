#!/usr/bin/env python3
"""Writes the data source's window layouts (resources/main/*.ui) from the tables below.

The layouts are data files of the bundle; this script is how they are kept consistent (the
three language variants of the settings window differ only in their label column). Run it
after changing a table: python3 twain/ui/tools/make_layouts.py
"""
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "main")
counter = [0]


def prop(name, kind, value, stdset=True):
    std = "" if stdset else ' stdset="0"'
    return f'<property name="{name}"{std}><{kind}>{value}</{kind}></property>'


def widget(cls, sig=None, cid=None, cmd=None, text=None, extra="", children="", name=None):
    counter[0] += 1
    name = name or f"{cls[1:].lower()}{counter[0]}"
    x = f'<widget class="{cls}" name="{name}">'
    if sig:
        x += prop("signature", "string", sig, False) + prop("controlId", "number", cid, False)
    if cmd:
        x += prop("command", "string", cmd, False)
    if text is not None:
        key = "title" if cls == "QGroupBox" else "text"
        x += prop(key, "string", escape(text))
    return x + extra + children + "</widget>"


def item(w, row=None, col=None, rowspan=1, colspan=1):
    if row is None:
        return f"<item>{w}</item>"
    return f'<item row="{row}" column="{col}" rowspan="{rowspan}" colspan="{colspan}">{w}</item>'


def layout(cls, items, spacing=None):
    counter[0] += 1
    x = f'<layout class="{cls}" name="layout{counter[0]}">'
    if spacing is not None:
        x += prop("spacing", "number", spacing)
    return x + "".join(items) + "</layout>"


def stretch(orientation="Qt::Horizontal"):
    counter[0] += 1
    return (f'<item><spacer name="spacer{counter[0]}"><property name="orientation"><enum>{orientation}</enum>'
            "</property></spacer></item>")


def grid_stretch(row):
    counter[0] += 1
    return (f'<item row="{row}" column="0"><spacer name="spacer{counter[0]}"><property name="orientation">'
            "<enum>Qt::Vertical</enum></property></spacer></item>")


def size(w, h):
    return f"<size><width>{w}</width><height>{h}</height></size>"


def minsize(w, h):
    return f'<property name="minimumSize">{size(w, h)}</property>'


def fixed(w, h):
    return minsize(w, h) + f'<property name="maximumSize">{size(w, h)}</property>'


def label(sig, cid, text, width=None):
    extra = minsize(width, 0) if width else ""
    return widget("QLabel", sig, cid, text=text, extra=extra)


def popup(sig, cid, cmd, width=170):
    return widget("QComboBox", sig, cid, cmd, extra=minsize(width, 0))


def button(sig, cid, cmd, text):
    return widget("QPushButton", sig, cid, cmd, text=text, extra=prop("autoDefault", "bool", "false"))


def illustration(sig, cid, cmd=None):
    """An illustration: a flat button that cycles its setting, or a plain image view."""
    if cmd:
        return widget("QToolButton", sig, cid, cmd, extra=fixed(48, 48) + prop("autoRaise", "bool", "true")
                      + f'<property name="iconSize">{size(44, 44)}</property>')
    return widget("QLabel", sig, cid, extra=fixed(48, 48) + prop("alignment", "set", "Qt::AlignCenter"))


def tool(sig, cid, cmd, tip):
    return widget("QToolButton", sig, cid, cmd, extra=fixed(28, 28) + prop("checkable", "bool", "true")
                  + prop("toolTip", "string", tip) + f'<property name="iconSize">{size(22, 22)}</property>')


def edit(sig, cid, width=60):
    return widget("QLineEdit", sig, cid, extra=fixed(width, 24))


def frame(sig, cid, w, h):
    return widget("QFrame", sig, cid, extra=minsize(w, h) + prop("frameShape", "enum", "QFrame::StyledPanel"))


def ui(name, title, body, root_extra=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">\n'
            f"<class>{name}</class>\n"
            f'<widget class="QWidget" name="{name}">{prop("windowTitle", "string", escape(title))}'
            f"{root_extra}{body}</widget>\n</ui>\n")


def settings_window(label_width):
    lw = label_width
    ruler_row = layout("QHBoxLayout", [
        item(label("MAIN", 1000, "Units:")), item(popup("MAIN", 7, "RULE", 120)), stretch(),
        item(tool("MAIN", 8, "NORM", "Frame")), item(tool("MAIN", 9, "ENLA", "Zoom in")),
        item(tool("MAIN", 10, "REDU", "Zoom out"))])
    preview = layout("QGridLayout", [
        item(frame("MAIN", 11, 420, 560), 0, 0),
        item(widget("QScrollBar", "MAIN", 13, extra=prop("orientation", "enum", "Qt::Vertical")), 0, 1),
        item(widget("QScrollBar", "MAIN", 12, extra=prop("orientation", "enum", "Qt::Horizontal")), 1, 0)], 0)
    sizes = layout("QHBoxLayout", [
        item(label("MAIN", 2001, "W:")), item(label("MAIN", 300, "", 80)),
        item(label("MAIN", 2002, "H:")), item(label("MAIN", 301, "", 80)),
        item(label("MAIN", 2003, "Size:")), item(label("MAIN", 302, "", 80)), stretch()])
    left = layout("QVBoxLayout", [item(ruler_row), item(preview), item(sizes)])

    basic = layout("QGridLayout", [
        item(label("BASI", 100, "Scan From:", lw), 0, 0), item(popup("BASI", 1, "SOUR"), 0, 1),
        item(illustration("BASI", 5, "SSBB"), 0, 2),
        item(label("BASI", 101, "Image Type:", lw), 1, 0), item(popup("BASI", 2, "COLO"), 1, 1),
        item(illustration("BASI", 6, "CMBB"), 1, 2),
        item(label("BASI", 102, "Scan Size:", lw), 2, 0), item(popup("BASI", 3, "SIZE"), 2, 1),
        item(label("BASI", 103, "Resolution:", lw), 3, 0), item(popup("BASI", 4, "RESO"), 3, 1),
        item(illustration("BASI", 10, "REBB"), 3, 2),
        item(button("BASI", 7, "FAVO", "Favorites..."), 4, 1),
        grid_stretch(5),
        item(layout("QHBoxLayout", [item(button("BASI", 8, "DALL", "Default All")), stretch(),
                                    item(button("BASI", 9, "DEBS", "Defaults"))]), 6, 0, 1, 3)])

    levels = layout("QGridLayout", [
        item(label("QUAL", 1001, "Max:", lw), 0, 0), item(edit("QUAL", 200), 0, 1),
        item(label("QUAL", 1002, "Min:", lw), 1, 0), item(edit("QUAL", 201), 1, 1),
        item(label("QUAL", 1003, "Shadow:", lw), 2, 0), item(edit("QUAL", 202), 2, 1),
        item(label("QUAL", 1004, "Gamma:", lw), 3, 0), item(edit("QUAL", 203), 3, 1),
        item(label("QUAL", 1005, "Highlight:", lw), 4, 0), item(edit("QUAL", 204), 4, 1)])
    threshold = layout("QGridLayout", [
        item(label("QUAL", 400, "Threshold:", lw), 0, 0), item(edit("QUAL", 401), 0, 1),
        item(widget("QSlider", "QUAL", 402, extra=prop("orientation", "enum", "Qt::Horizontal")
                    + prop("maximum", "number", 255)), 1, 0, 1, 2),
        item(frame("QUAL", 403, 256, 40), 2, 0, 1, 2)])
    quality = layout("QVBoxLayout", [
        item(layout("QHBoxLayout", [item(label("QUAL", 1000, "Color Channel:", lw)),
                                    item(popup("QUAL", 1, "CHAN", 120)), stretch()])),
        item(frame("QUAL", 300, 270, 150)), item(levels), item(threshold),
        item(widget("QCheckBox", "QUAL", 3, "SRGB", text="sRGB Conversion")), stretch("Qt::Vertical"),
        item(layout("QHBoxLayout", [stretch(), item(button("QUAL", 2, "DEIQ", "Defaults"))]))])

    def edge(check_id, cmd, combo_id, combo_cmd, image_id, text):
        return [item(widget("QCheckBox", "OPTI", check_id, cmd, text=text), check_id, 0, 1, 2),
                item(popup("OPTI", combo_id, combo_cmd, 130), check_id + 1, 1),
                item(illustration("OPTI", image_id), check_id, 2, 2, 1)]
    edges = widget("QGroupBox", "OPTI", 103, text="Edge Erase", children=layout("QGridLayout",
        edge(3, "CHTB", 4, "CBTB", 10, "Top & Bottom Edges") + edge(5, "CHLR", 6, "CBLR", 11, "Left & Right Edges")
        + edge(7, "CHBE", 8, "CBBE", 12, "Binding Edge")))
    options = layout("QGridLayout", [
        item(label("OPTI", 100, "Sharpness:", lw), 0, 0), item(popup("OPTI", 1, "SHAR"), 0, 1),
        item(illustration("OPTI", 9, "SPBB"), 0, 2),
        item(label("OPTI", 101, "Descreen:", lw), 1, 0), item(popup("OPTI", 2, "DESC"), 1, 1),
        item(label("OPTI", 102, "Image Rotation:", lw), 2, 0), item(popup("OPTI", 14, "ROTA"), 2, 1),
        item(illustration("OPTI", 15, "IRBB"), 2, 2),
        item(edges, 3, 0, 1, 3),
        grid_stretch(4),
        item(layout("QHBoxLayout", [stretch(), item(button("OPTI", 13, "DEIO", "Defaults"))]), 5, 0, 1, 3)])

    def page(cid, title, body):
        return widget("QWidget", "PANE", cid, extra=f'<attribute name="title"><string>{escape(title)}</string></attribute>',
                      children=body)
    pages = (page(129, "Basic Scanning", basic) + page(130, "Image Quality", quality)
             + page(131, "Image Options", options))
    tabs = widget("QTabWidget", "TABC", 128, "TABC", children=pages)
    right = layout("QVBoxLayout", [item(tabs)])
    top = layout("QHBoxLayout", [item(left), item(right)])
    bar = layout("QHBoxLayout", [
        item(button("MAIN", 1, "ABOU", "About...")), item(button("MAIN", 2, "HELP", "Help...")),
        item(button("MAIN", 3, "PORT", "Port...")), stretch(), item(button("MAIN", 4, "PREV", "Preview")),
        item(button("MAIN", 5, "SCAN", "Scan")), item(button("MAIN", 6, "QUIT", "Close"))])
    return layout("QVBoxLayout", [item(top), item(bar)])


def progress_dialog():
    return layout("QVBoxLayout", [
        item(label("PROC", 300, "Scanning  0%", 280)),
        item(widget("QProgressBar", "PROC", 200, extra=prop("value", "number", 0) + prop("textVisible", "bool", "false"))),
        item(layout("QHBoxLayout", [stretch(), item(button("PROC", 100, "CANC", "Cancel"))]))])


def custom_resolution_dialog():
    rows = []
    for n in (1, 2, 3):
        radio = widget("QRadioButton", "CURE", n, f"CHR{n}", text=f"Custom{n}",
                       extra=prop("autoExclusive", "bool", "false"))
        rows += [item(radio, n, 0), item(edit("CURE", 10 + n, 80), n, 1)]
    grid = layout("QGridLayout", [item(label("CURE", 1000, "75 dpi - 4800 dpi"), 0, 0, 1, 2)] + rows)
    return layout("QVBoxLayout", [item(grid), item(layout("QHBoxLayout", [
        stretch(), item(button("CURE", 101, "CLOS", "Close")), item(button("CURE", 100, "CROK", "OK"))]))])


def about_dialog():
    logo = widget("QLabel", "ABOU", 1, extra=fixed(360, 90) + prop("alignment", "set", "Qt::AlignCenter"))
    texts = [item(label("ABOU", n, t)) for n, t in
             ((102, "Corvano K305 fw"), (103, "Velmora TWAIN Driver"), (100, "VersionInfo"), (101, "Legal"))]
    return layout("QVBoxLayout", [item(logo)] + texts + [item(layout("QHBoxLayout", [
        item(button("ABOU", 3, "ABHP", "Velmora Web Site")), stretch(), item(button("ABOU", 2, "ABOK", "OK"))]))])


def write(name, title, body):
    with open(os.path.join(OUT, name + ".ui"), "w", encoding="utf-8") as f:
        f.write(ui(name, title, body))


def main():
    os.makedirs(OUT, exist_ok=True)
    title = "VELMORA Corvano K305 fw TWAIN Driver"
    # Portuguese and Hungarian labels run longer: their windows give the label column more room.
    for name, width in (("MainScanSettingDlg", 100), ("MainScanSettingDlg_pt", 150), ("MainScanSettingDlgHG", 150)):
        write(name, title, settings_window(width))
    write("ScanProcessDlg", "Scan Progress", progress_dialog())
    write("CustomResolutionDlg", "Custom Resolution", custom_resolution_dialog())
    write("AboutDlgV_", title, about_dialog())


if __name__ == "__main__":
    main()
