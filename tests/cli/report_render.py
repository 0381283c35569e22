#!/usr/bin/env python3
"""The report page as a browser and a printer see it.

Runs the real `corvant report` on the lobby fixture (a wall of nine: one set
differs from the plan, one is silent) and on a snapshot whose version and note hold
markup, then checks each page: well-formed (a strict XML parse), nothing
fetched or run (no URL, no script, no link, no image, no @import or url()),
the hostile text present as text; and headless Chromium renders it to PNG
and to a one-page A4 PDF.

  report_render.py CORVANT DATA_DIR [--picture docs/report.png]

--picture also keeps the lobby page's PNG there (the README's picture).
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HOSTILE_VERSION = '<script>alert("x")</script>\'q\''


def fail(message):
    print("report_render: " + message, file=sys.stderr)
    sys.exit(1)


def report(corvant, args, out, cwd=None):
    done = subprocess.run([os.path.abspath(corvant), "report", *args, "-o", out], cwd=cwd,
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("corvant report %s: exit %d: %s" % (args, done.returncode, done.stderr))
    return done.stdout


def check_page(path, must_show):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        root = ET.fromstring(text.split("\n", 1)[1])  # after <!DOCTYPE html>
    except ET.ParseError as e:
        fail("%s is not well-formed: %s" % (path, e))
    if not text.startswith("<!DOCTYPE html>\n"):
        fail(path + ": no doctype")
    tags = {el.tag for el in root.iter()}
    for banned in ("script", "link", "img", "iframe", "object", "embed", "base", "form"):
        if banned in tags:
            fail("%s has a <%s> element" % (path, banned))
    for el in root.iter():
        for name in el.attrib:
            if name in ("src", "href", "action", "srcset") or name.startswith("on"):
                fail("%s: <%s %s=...>" % (path, el.tag, name))
    lowered = text.lower()
    for ref in ("http:", "https:", "//", "@import", "url("):
        # "//" would be a protocol-relative reference; the page has no comments.
        if ref in lowered:
            fail("%s references %r" % (path, ref))
    shown = "".join(root.itertext())
    for words in must_show:
        if words not in shown:
            fail("%s does not show %r" % (path, words))
    return root


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


def render(chromium, page, png, pdf, home):
    # Root needs --no-sandbox; a private profile keeps runs apart.
    base = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            "--no-first-run", "--user-data-dir=" + os.path.join(home, "profile")]
    url = "file://" + os.path.abspath(page)
    # One start of the browser does both: it is most of this test's time.
    done = subprocess.run(base + ["--window-size=900,1290", "--screenshot=" + png,
                                  "--no-pdf-header-footer", "--print-to-pdf=" + pdf, url],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, HOME=home))
    if done.returncode != 0 or not os.path.exists(png) or not os.path.exists(pdf):
        fail("chromium on %s: exit %d: %s" % (page, done.returncode, done.stderr[-2000:]))
    width, height = png_size(png)
    if (width, height) != (900, 1290):
        fail("%s is %dx%d" % (png, width, height))
    with open(pdf, "rb") as f:
        data = f.read()
    if not data.startswith(b"%PDF-"):
        fail(pdf + " is not a PDF")
    pages = len(re.findall(rb"/Type\s*/Page[^s]", data))
    boxes = set(re.findall(rb"/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]", data))
    if pages != 1:
        fail("%s has %d pages; a wall of nine sets fits on one" % (pdf, pages))
    for w, h in boxes:  # A4 is 595 x 842 points
        if abs(float(w) - 595) > 2 or abs(float(h) - 842) > 2:
            fail("%s is not A4: %s x %s points" % (pdf, w, h))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corvant")
    ap.add_argument("data")
    ap.add_argument("--picture")
    a = ap.parse_args()
    chromium = shutil.which("chromium") or fail("no chromium (scripts/install-deps installs it)")
    with tempfile.TemporaryDirectory(prefix="corvant-report-") as tmp:
        snap = os.path.join(a.data, "lobby-snapshot.json")
        lobby = os.path.join(tmp, "lobby.html")
        # From the data folder, so the page names the files as a technician would.
        said = report(a.corvant, ["lobby-snapshot.json", "--plan", "lobby-plan.json"], lobby,
                      cwd=a.data)
        summary = "9 sets, 7 as planned, 1 differs from the plan, 1 silent"
        if summary not in said:
            fail("summary: " + said)
        check_page(lobby, [summary, "Differs from the plan", "Silent", "planned 192.168.20.14",
                           "Board 6 (IF) level:", "No answer"])
        render(chromium, lobby, os.path.join(tmp, "lobby.png"), os.path.join(tmp, "lobby.pdf"),
               tmp)

        # Markup in what a module sent and in what a person typed is text.
        with open(snap, encoding="utf-8") as f:
            wall = json.load(f)
        wall["note"] = "Lobby <b onmouseover=alert(1)>\"east\"</b> & <style>*{display:none}</style>"
        wall["sets"][0]["version"] = HOSTILE_VERSION
        hostile = os.path.join(tmp, "<img src=x onerror=alert(1)>.json")
        with open(hostile, "w", encoding="utf-8") as f:
            json.dump(wall, f)
        page = os.path.join(tmp, "hostile.html")
        report(a.corvant, [hostile], page)
        root = check_page(page, [HOSTILE_VERSION, wall["note"], "<img src=x onerror=alert(1)>"])
        if sum(1 for el in root.iter() if el.tag == "style") != 1:
            fail("the note made a <style> element")
        render(chromium, page, os.path.join(tmp, "hostile.png"), os.path.join(tmp, "hostile.pdf"),
               tmp)

        if a.picture:
            shutil.copyfile(os.path.join(tmp, "lobby.png"), a.picture)
    print("report_render: pages well-formed, self-contained, rendered to PNG and A4 PDF")


if __name__ == "__main__":
    main()
