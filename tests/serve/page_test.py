#!/usr/bin/python3
"""The wall view's page as a technician uses it: two simulated lines
(corvant-sim), `corvant serve` started as the real program with a token, the
page in headless Chromium (Debian's chromium and chromium-driver, driven by
python3-selenium). One scenario: census on both lines, the wall read and
offered as a file, a file compared, a file applied after the confirmation
with live progress and the CLI's summary, the record checked with the real
CLI afterwards, the report and the session log; then the refusals of a
missing token, a wrong Host and a foreign Origin over plain HTTP.

usage: page_test.py CORVANT_EXE CORVANT_SIM_EXE [--screenshot PNG]
       (exit 77 when Chromium cannot be driven)

--screenshot writes the page after the census and the wall read on both
lines (docs/serve.png).
"""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT = 30  # seconds: the longest any one step may take before the test fails


def wait_for(what, condition, timeout=WAIT):
    """Polls `condition` until it gives something true; the value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.02)


def start_sim(sim, work, com, ids, map_file):
    out = open(os.path.join(work, f"sim{com}.out"), "w")
    return subprocess.Popen([sim, "--ids", ids, "--map", map_file, "--com", str(com), "--quiet"],
                            stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, text=True)


def map_names(map_file):
    try:
        return {line.split()[0] for line in open(map_file) if line.strip()}
    except FileNotFoundError:
        return set()


def ask(port, method, path, headers, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in headers.items():
            c.putheader(k, v)
        data = body.encode() if body is not None else b""
        if body is not None:
            c.putheader("Content-Length", str(len(data)))
        c.endheaders(data if body is not None else None)
        r = c.getresponse()
        return r.status, r.read().decode()
    finally:
        c.close()


def port_of(url):
    return int(re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1))


def main(exe, sim, screenshot):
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

    began = time.monotonic()
    with tempfile.TemporaryDirectory() as work:
        map_file = os.path.join(work, "map")
        log_file = os.path.join(work, "session.log")
        token = "page-test-token-0123456789abcdef"
        token_file = os.path.join(work, "token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        env = dict(os.environ, CORVANT_SERIAL_MAP=map_file)
        sims = [start_sim(sim, work, 1, "1,2,3", map_file), start_sim(sim, work, 2, "1,2", map_file)]
        server = None
        code = None
        try:
            wait_for("both simulators in the map", lambda: {"COM1", "COM2"} <= map_names(map_file))
            out_path = os.path.join(work, "out")
            with open(out_path, "w") as out, open(os.path.join(work, "err"), "w") as err:
                server = subprocess.Popen(
                    [exe, "--log", log_file, "serve", "--no-browser", "--token-file", token_file],
                    stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
            said = wait_for("the server's address", lambda: re.search(
                r"Serving the wall view on (http://\S+)", open(out_path).read()) or server.poll() is not None)
            assert said is not True, f"the server ended: {open(os.path.join(work, 'err')).read()}"
            url = said.group(1)
            assert url.endswith("#token=" + token), url
            port = port_of(url)

            options = webdriver.ChromeOptions()
            options.binary_location = "/usr/bin/chromium"
            for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1280,1400",
                         f"--user-data-dir={work}/profile"):
                options.add_argument(flag)
            options.add_experimental_option("prefs", {
                "download.default_directory": os.path.join(work, "downloads"),
                "download.prompt_for_download": False})
            try:
                browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            except Exception as e:  # no display libraries, no sandbox to be had, ...
                print(f"skipped: Chromium cannot be started here: {e}")
                return SKIP
            try:
                scenario(browser, By, WebDriverWait, url, exe, env, work, log_file, screenshot)
                refusals(port, token)
            finally:
                browser.quit()
        finally:
            if server:
                server.send_signal(signal.SIGINT)
                try:
                    code = server.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    server.kill()
                    raise AssertionError("the server did not end at Ctrl-C")
            for s in sims:
                try:
                    s.stdin.write("quit\n")
                    s.stdin.close()
                    s.wait(timeout=30)
                except (BrokenPipeError, subprocess.TimeoutExpired):
                    s.kill()
        assert code == 130, f"exit {code}"
    print(f"page: two lines' census, wall read, compare, apply confirmed by the CLI, report, log, "
          f"refusals; {time.monotonic() - began:.1f} s")
    return 0


def scenario(browser, By, WebDriverWait, url, exe, env, work, log_file, screenshot):
    wait = WebDriverWait(browser, WAIT)

    def line(port):
        return browser.find_element(By.CSS_SELECTOR, f'section.line[data-port="{port}"]')

    def rows(port, selector):
        """A table's body rows on a line, each as its cells' texts, read at
        once: the page redraws a grid whenever an event changes it."""
        return browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map("
            "r => [...r.querySelectorAll('th, td')].map(c => c.innerText))",
            f'section.line[data-port="{port}"] {selector} tbody tr')

    def cells(port):
        """The grid of a line: {id: [state, version, ip, mac, levels...]}."""
        return {int(r[0]): r[1:] for r in rows(port, "table.grid")}

    def live():
        return browser.find_element(By.ID, "live").text

    browser.get(url)
    assert "Corvant wall view" in browser.title, browser.title
    wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "section.line")) == 2)

    # Census on both lines at once: each line has its own worker.
    for port in ("COM1", "COM2"):
        line(port).find_element(By.CSS_SELECTOR, "button.census").click()
    # A census asks nine IDs, the silent ones each to their timeout: the
    # line stays busy long enough to be asked again, and refuses.
    wait.until(lambda b: line("COM2").find_element(By.CSS_SELECTOR, ".busy").text.startswith("Busy with census"))
    status, body = ask(port_of(url), "POST", "/api/lines/COM2/census", {
        "Host": url.split("/")[2], "Authorization": "Bearer " + url.split("#token=")[1]})
    assert status == 409 and json.loads(body)["busy"]["job"] == "scan", (status, body)
    line("COM2").find_element(By.CSS_SELECTOR, "button.census").click()
    wait.until(lambda b: "409: COM2 is busy with scan" in line("COM2").find_element(By.CSS_SELECTOR, ".message").text)
    for port, answering in (("COM1", 3), ("COM2", 2)):
        wait.until(lambda b: cells(port)[1][0] == "answering" and cells(port)[9][0] != "not asked")
        grid = cells(port)
        assert sorted(grid) == list(range(1, 10)), grid
        states = [grid[i][0] for i in range(1, 10)]
        assert states == ["answering"] * answering + ["silent"] * (9 - answering), (port, states)
        assert grid[2][1] == "1.05ABCDEF" and grid[2][3].startswith("02:43:56:00:02:02"), grid[2]
    # The same MAC on both lines (the simulators give a set's MAC by its
    # ID) is marked on each, naming the other line.
    assert "duplicate, also COM2 ID 1" in cells("COM1")[1][3], cells("COM1")[1]

    # The whole wall read on both; the wall file offered for download.
    for port in ("COM1", "COM2"):
        line(port).find_element(By.CSS_SELECTOR, "button.snapshot").click()
    for port in ("COM1", "COM2"):
        wait.until(lambda b: line(port).find_element(By.CSS_SELECTOR, "a.wall-download").is_displayed())
    assert cells("COM1")[3][2].startswith("192.168.0.10"), cells("COM1")[3]
    assert cells("COM1")[3][4:] == ["0"] * 8, cells("COM1")[3]
    line("COM1").find_element(By.CSS_SELECTOR, "a.wall-download").click()
    saved = os.path.join(work, "downloads", "wall.json")
    wall_text = wait_for("wall.json downloaded", lambda: os.path.exists(saved) and open(saved).read())
    wall = json.loads(wall_text)
    assert wall["format"] == "corvant-wall/1" and [s["id"] for s in wall["sets"]] == [1, 2, 3], wall
    if screenshot:
        browser.save_screenshot(screenshot)

    # A plan for COM1: each set an address of its own (the simulators give
    # every set the same one, which apply refuses), set 3 a board level.
    wall["sets"][0]["network"]["ip"] = "192.168.0.11"
    wall["sets"][1]["network"]["ip"] = "192.168.0.12"
    wall["sets"][2]["network"]["ip"] = "192.168.0.13"
    wall["sets"][2]["boards"][5]["eq"] = 3
    plan = os.path.join(work, "plan.json")
    with open(plan, "w") as f:
        json.dump(wall, f, indent=2)

    com1 = line("COM1")
    com1.find_element(By.CSS_SELECTOR, "input.wall-file").send_keys(plan)
    com1.find_element(By.CSS_SELECTOR, "button.diff").click()
    wait.until(lambda b: com1.find_element(By.CSS_SELECTOR, ".result").is_displayed()
               and "Compared with plan.json" in com1.find_element(By.CSS_SELECTOR, ".result-title").text)
    diffs = rows("COM1", "table.differences")
    assert ["2", "network ip", "192.168.0.12", "192.168.0.10"] in diffs, diffs
    assert ["3", "board 6 equalization", "3", "0"] in diffs, diffs
    assert rows("COM1", "table.summary")[2][:3] == ["3", "differs", "7/8"], rows("COM1", "table.summary")

    # Apply: the confirmation names the port and the sets; nothing goes out
    # before it is answered.
    com1.find_element(By.CSS_SELECTOR, "button.apply").click()
    dialog = browser.find_element(By.ID, "confirm-apply")
    wait.until(lambda b: dialog.is_displayed())
    words = browser.find_element(By.ID, "confirm-text").text
    assert "COM1" in words and "1, 2, 3" in words and "plan.json" in words, words
    browser.find_element(By.ID, "confirm-yes").click()
    wait.until(lambda b: "Applied plan.json" in com1.find_element(By.CSS_SELECTOR, ".result-title").text)
    # Live progress: each set's line, from the "set" events, with the
    # exchanges the "exchange" events counted.
    progress = {li.get_attribute("data-id"): li.text
                for li in com1.find_elements(By.CSS_SELECTOR, ".progress-sets li")}
    assert sorted(progress) == ["1", "2", "3"], progress
    assert all(re.search(r"\(\d+ exchanges?\)", t) for t in progress.values()), progress
    summary = {r[0]: r[1:] for r in rows("COM1", "table.summary")}
    assert summary["3"][2] == "changed" and summary["2"][2] == "changed", summary
    outcome = com1.find_element(By.CSS_SELECTOR, ".outcome").text
    assert "plan.json" in outcome and "error" not in com1.find_element(
        By.CSS_SELECTOR, ".outcome").get_attribute("class"), outcome

    # What the sets hold now, asked by the real CLI on the same line: the
    # file, to the last setting.
    done = subprocess.run([exe, "--port", "COM1", "--json", "diff", plan], env=env,
                          capture_output=True, text=True, timeout=WAIT)
    doc = json.loads(done.stdout)
    assert done.returncode == 0, doc
    assert all(s["network"] == "same" and s["boardsSame"] == 8 and not s["differences"]
               for s in doc["sets"]), doc

    # The report in a tab of its own; the session log in the page.
    browser.find_element(By.ID, "open-report").click()
    wait.until(lambda b: len(b.window_handles) == 2)
    main_tab = browser.current_window_handle
    browser.switch_to.window([h for h in browser.window_handles if h != main_tab][0])
    wait.until(lambda b: "COM1" in b.find_element(By.TAG_NAME, "body").text)
    assert "report" in browser.title.lower(), browser.title
    # Styled, though the page's policy allows no inline style.
    assert browser.execute_script(
        "return getComputedStyle(document.querySelector('.kicker')).textTransform") == "uppercase"
    browser.close()
    browser.switch_to.window(main_tab)
    browser.find_element(By.ID, "show-log").click()
    log_text = wait.until(lambda b: b.find_element(By.ID, "log-text").text)
    assert log_text.strip() == open(log_file).read().strip()[-len(log_text.strip()):], "log differs"
    json.loads(log_text.strip().splitlines()[-1])

    # Offline: every resource the page loaded came from the server.
    origin = url.split("/", 3)[:3]
    loaded = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    foreign = [u for u in loaded if not u.startswith("blob:") and u.split("/", 3)[:3] != origin]
    assert not foreign, f"fetched from elsewhere: {foreign}"
    logs = [e for e in browser.get_log("browser") if e.get("level") == "SEVERE"
            and "status of 409" not in e.get("message", "")]  # the census asked twice, above
    assert not logs, f"errors in the page: {logs}"

    # Without the token in its address the page is refused and says so.
    browser.get(url.split("#")[0])
    wait.until(lambda b: "could not be read: 401" in live())


def refusals(port, token):
    good = {"Host": f"127.0.0.1:{port}", "Authorization": f"Bearer {token}"}
    assert ask(port, "GET", "/api/lines", good)[0] == 200
    status, _ = ask(port, "GET", "/api/lines", {"Host": f"127.0.0.1:{port}"})
    assert status == 401, f"no token: {status}"
    status, _ = ask(port, "GET", "/api/lines", dict(good, Host=f"corvant.example:{port}"))
    assert status == 421, f"a wrong Host: {status}"
    status, _ = ask(port, "POST", "/api/lines", dict(good, Origin="http://corvant.example"),
                    json.dumps({"port": "rfc2217://127.0.0.1:9"}))
    assert status == 403, f"a foreign Origin: {status}"
    status, body = ask(port, "POST", "/api/lines", dict(good, Origin=f"http://127.0.0.1:{port}"),
                       json.dumps({"port": "COM1"}))
    assert status == 200, f"the page's own Origin: {status} {body}"


if __name__ == "__main__":
    args = sys.argv[1:]
    shot = None
    if "--screenshot" in args:
        i = args.index("--screenshot")
        shot = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    sys.exit(main(args[0], args[1], shot))
