#!/usr/bin/python3
"""The wall view's page as a technician opens it: `corvant serve` started
as the real program, the page in headless Chromium (Debian's chromium and
chromium-driver, driven by python3-selenium), the map's ports listed, and
nothing fetched from anywhere but the server itself.

usage: page_test.py CORVANT_EXE    (exit 77 when Chromium cannot be driven)
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main(exe):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError as e:
        print(f"skipped: {e}")
        return SKIP
    for needed in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(needed):
            print(f"skipped: {needed} is not installed")
            return SKIP

    with tempfile.TemporaryDirectory() as work:
        map_file = os.path.join(work, "map")
        with open(map_file, "w") as f:
            f.write("COM1 /dev/null-a\nCOM7 socket://127.0.0.1:9\n")
        env = dict(os.environ, CORVANT_SERIAL_MAP=map_file)
        out_path = os.path.join(work, "out")
        with open(out_path, "w") as out, open(os.path.join(work, "err"), "w") as err:
            server = subprocess.Popen([exe, "serve", "--no-browser"], stdout=out, stderr=err,
                                      stdin=subprocess.DEVNULL, env=env)
        try:
            url = None
            for _ in range(500):
                m = re.search(r"Serving the wall view on (http://\S+)", open(out_path).read())
                if m:
                    url = m.group(1)
                    break
                if server.poll() is not None:
                    break
                time.sleep(0.01)
            assert url, "the server said no address"

            options = webdriver.ChromeOptions()
            options.binary_location = "/usr/bin/chromium"
            for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", f"--user-data-dir={work}/profile"):
                options.add_argument(flag)
            try:
                browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            except Exception as e:  # no display libraries, no sandbox to be had, ...
                print(f"skipped: Chromium cannot be started here: {e}")
                return SKIP
            try:
                browser.get(url)
                assert "Corvant wall view" in browser.title, browser.title
                WebDriverWait(browser, 30).until(
                    lambda b: len(b.find_elements(By.CSS_SELECTOR, "#ports li")) == 2)
                shown = [li.text for li in browser.find_elements(By.CSS_SELECTOR, "#ports li")]
                assert any("COM1" in s for s in shown) and any("COM7" in s for s in shown), shown
                # Offline: every resource the page loaded came from the server.
                origin = url.split("/", 3)[:3]
                loaded = browser.execute_script(
                    "return performance.getEntriesByType('resource').map(e => e.name)")
                foreign = [u for u in loaded if u.split("/", 3)[:3] != origin]
                assert not foreign, f"fetched from elsewhere: {foreign}"
                logs = [e for e in browser.get_log("browser") if e.get("level") == "SEVERE"]
                assert not logs, f"errors in the page: {logs}"
            finally:
                browser.quit()
        finally:
            server.send_signal(signal.SIGINT)
            try:
                code = server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                server.kill()
                raise AssertionError("the server did not end at Ctrl-C")
        assert code == 130, f"exit {code}"
    print("page: the map's ports listed, nothing fetched from elsewhere, ended at Ctrl-C")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
