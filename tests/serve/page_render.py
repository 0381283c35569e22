#!/usr/bin/env python3
"""The built-in page as a browser sees it.

Starts serve-page-server (the real server, a fixed port list), then has
headless Chromium load the page and dump the document after its script ran:
the title, and the lines read from /api/lines under the page's own
Content-Security-Policy. With a token required, the page given the token in
its address's fragment lists the lines, and the page without it says the API
refused it.

  page_render.py SERVE_PAGE_SERVER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request


def fail(message):
    print("page_render: " + message, file=sys.stderr)
    sys.exit(1)


def dom(chromium, url, home):
    done = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + os.path.join(home, "profile"), "--virtual-time-budget=5000",
         "--dump-dom", url],
        capture_output=True, text=True, timeout=120, env=dict(os.environ, HOME=home))
    if done.returncode != 0:
        fail("chromium on %s: exit %d: %s" % (url, done.returncode, done.stderr[-2000:]))
    return done.stdout


def expect(text, piece, what):
    if piece not in text:
        fail("%s: %r not in the page:\n%s" % (what, piece, text))


def check(server, chromium, home, token):
    args = [server] + (["--token"] if token else [])
    with subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as p:
        try:
            url = p.stdout.readline().strip()
            if not url.startswith("http://127.0.0.1:"):
                fail("no address from the server: %r" % url)
            with urllib.request.urlopen(url.split("#")[0]) as r:
                csp = r.headers.get("Content-Security-Policy", "")
                if not csp.startswith("default-src 'self'"):
                    fail("the page's Content-Security-Policy is %r" % csp)
            page = dom(chromium, url, home)
            expect(page, "<h1>Corvant wall view</h1>", "the title")
            expect(page, '<span class="port">COM1</span>', "the first line")
            expect(page, '<span class="port">COM2</span>', "the second line")
            if token:
                if "#token=" not in url:
                    fail("no token in %s" % url)
                refused = dom(chromium, url.split("#")[0], home)
                expect(refused, "The lines could not be read: 401", "without the token")
        finally:
            p.stdin.close()
            p.wait(timeout=30)


def main():
    if len(sys.argv) != 2:
        fail("usage: page_render.py SERVE_PAGE_SERVER")
    chromium = shutil.which("chromium") or fail("no chromium (scripts/install-deps installs it)")
    with tempfile.TemporaryDirectory() as home:
        check(sys.argv[1], chromium, home, token=False)
        check(sys.argv[1], chromium, home, token=True)
    print("page_render: the page lists the lines, with and without a token required")


if __name__ == "__main__":
    main()
