#!/usr/bin/python3
"""docs/openapi.yaml against what `corvant serve` really answers: every
documented route asked of the real program, on a real simulated line, and
each answer (refusals included) checked with the schema the file gives for
its status; every event the stream sent checked with the schema the file
gives for its name.

usage: openapi_test.py CORVANT_EXE OPENAPI_YAML CORVANT_SIM_EXE
"""
import copy
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import jsonschema
import yaml

# Long enough for a census of nine IDs, six of them silent, on a loaded machine.
WAIT = 60


def wait_until(what, condition):
    """Polls a condition another process makes true (a file it writes)."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError("never came: " + what)


def start(exe, work, args, env, before=()):
    out_path = os.path.join(work, "out")
    err_path = os.path.join(work, "err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        server = subprocess.Popen([exe, *before, "serve", "--no-browser", *args], stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, env=env)
    found = {}

    def said():
        m = re.search(r"Serving the wall view on http://[^/]*:(\d+)/(?:#token=(\S+))?", open(out_path).read())
        if m:
            found["port"], found["token"] = int(m.group(1)), m.group(2)
        return bool(m) or server.poll() is not None

    wait_until("the server's address", said)
    if not found:
        raise AssertionError("the server said no address: " + open(err_path).read())
    return server, found["port"], found["token"]


def stop(server):
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=WAIT)


def ask(port, path, headers=None, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    conn.request(method, path, body=body, headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, reply.getheader("Content-Type", ""), data


def post(port, path, body=b""):
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
    return ask(port, path, {"Content-Type": "application/json"}, "POST", body)


def validate(doc, schema, instance):
    # References resolve within the file, as a $ref in an OpenAPI 3.1 document does.
    schema = dict(schema)
    schema["components"] = doc["components"]
    jsonschema.Draft202012Validator(schema).validate(instance)


def schema_for(doc, path, method, status):
    responses = doc["paths"][path][method]["responses"]
    response = responses.get(str(status)) or responses["default"]
    if "$ref" in response:
        response = doc["components"]["responses"][response["$ref"].rsplit("/", 1)[1]]
    return response["content"]["application/json"]["schema"]


def check(doc, path, method, answer, status):
    """The answer has the status expected and the shape the file gives it."""
    got, content_type, body = answer
    assert got == status, f"{method} {path}: {got}, not {status}: {body[:2000]!r}"
    assert content_type.startswith("application/json"), f"{path} {status}: {content_type}"
    value = json.loads(body)
    validate(doc, schema_for(doc, path, method, status), value)
    return value


def named(name):
    return {"$ref": "#/components/schemas/" + name}


class Events:
    """The event stream, read on a thread as the page reads it."""

    def __init__(self, port, last_event_id=None):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
        headers = {"Last-Event-ID": last_event_id} if last_event_id else {}
        self.conn.request("GET", "/api/events", headers=headers)
        self.sock = self.conn.sock  # the connection lets go of it once the answer is a stream
        reply = self.conn.getresponse()
        assert reply.status == 200, reply.status
        assert reply.getheader("Content-Type", "").startswith("text/event-stream")
        self.seen = []  # (name, id, data text)
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self.read, args=(reply,), daemon=True)
        self.thread.start()

    def read(self, reply):
        name, number, data = None, None, []
        try:
            for raw in iter(reply.readline, b""):
                line = raw.decode("utf-8").rstrip("\r\n")
                if line == "":
                    if data:
                        with self.changed:
                            self.seen.append((name or "message", number, "\n".join(data)))
                            self.changed.notify_all()
                    name, number, data = None, None, []
                elif line.startswith(":"):
                    continue  # keeps the connection alive
                else:
                    field, _, value = line.partition(":")
                    value = value[1:] if value.startswith(" ") else value
                    if field == "event":
                        name = value
                    elif field == "id":
                        number = value
                    elif field == "data":
                        data.append(value)
        except (OSError, ValueError):
            pass  # the stream closed under the reader
        with self.changed:
            self.seen.append(None)  # the end
            self.changed.notify_all()

    def wait_for(self, what, match, since=0):
        """The first event from the `since`-th on that `match` takes."""
        def found():
            for event in self.seen[since:]:
                if event is None:
                    raise AssertionError("the stream ended before " + what)
                if match(event[0], json.loads(event[2])):
                    return event
            return None
        with self.changed:
            event = self.changed.wait_for(found, timeout=WAIT)
        assert event, "no event: " + what
        return event

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=WAIT)
        self.conn.close()
        return [e for e in self.seen if e is not None]


def check_events(doc, events):
    """Every event's data against the schema the file gives for its name."""
    schemas = doc["paths"]["/api/events"]["get"]["x-events"]
    names = set()
    for name, number, data in events:
        assert name in schemas, f"event {name!r} is not documented"
        # `missed` is no event of the server's: it has no id to resume from.
        assert (number is None) if name == "missed" else (number and number.isdigit()), f"{name} id {number!r}"
        value = json.loads(data)
        try:
            validate(doc, schemas[name], value)
        except jsonschema.ValidationError as e:
            raise AssertionError(f"event {name} {data}: {e.message}") from e
        names.add(name)
    return names


def routes_without_sets(doc, exe, work, env):
    """A server on a map whose ports reach no set: every refusal, and the
    documents of jobs whose line could not be opened."""
    server, port, _ = start(exe, work, [], env)
    try:
        # Each GET route documented, with what it answers before any wall was read.
        first = {"/api/health": 200, "/api/ports": 200, "/api/lines": 200, "/api/report": 409, "/api/log": 404}
        for path, item in doc["paths"].items():
            if "get" not in item or path == "/api/events":
                continue
            assert path in first, f"{path} is documented but not asked"
            check(doc, path, "get", ask(port, path), first[path])
            # A foreign Host is refused with the documented shape.
            check(doc, path, "get", ask(port, path, {"Host": f"rebound.example:{port}"}), 421)
        assert ask(port, "/api/no-such-route")[0] == 404
        check(doc, "/api/report", "get", ask(port, "/api/report?format=pdf"), 400)

        lines = check(doc, "/api/lines", "get", ask(port, "/api/lines"), 200)["lines"]
        assert [line["port"] for line in lines] == ["COM1", "COM12"], lines
        assert all(line["source"] == "map" and line["busy"] is None for line in lines), lines

        # A port reached by URL joins the lines once, however often it is added.
        added = check(doc, "/api/lines", "post", post(port, "/api/lines", {"port": "socket://127.0.0.1:7"}), 201)
        assert added["source"] == "added" and added["census"] is None, added
        again = check(doc, "/api/lines", "post", post(port, "/api/lines", {"port": "socket://127.0.0.1:7"}), 200)
        assert again["port"] == added["port"], again
        for bad in ({"port": 7}, {"name": "COM3"}, {"port": "no such kind of port"}, "not json"):
            refusal = check(doc, "/api/lines", "post", post(port, "/api/lines", bad), 400)
            assert refusal["exitName"] == "usage", refusal

        wall = {"format": "corvant-wall/1", "sets": [{"id": 1, "boards": [{"board": 5, "eq": 2}]}]}
        validate(doc, named("WallFile"), wall)
        census = "/api/lines/{port}/census"
        diff = "/api/lines/{port}/diff"
        apply_ = "/api/lines/{port}/apply"
        # The map names a device that is not there: the jobs' documents say so.
        scan = check(doc, census, "post", post(port, "/api/lines/COM1/census?ids=1"), 200)
        assert scan["exitName"] == "port-error" and "sets" not in scan, scan
        compared = check(doc, diff, "post", post(port, "/api/lines/COM1/diff?file=w.json", wall), 200)
        assert compared["exitName"] == "port-error", compared
        assert [s["result"] for s in compared["sets"]] == ["not compared"], compared
        # Refused before any line is touched.
        check(doc, census, "post", post(port, "/api/lines/COM1/census?ids=0"), 400)
        check(doc, census, "post", post(port, "/api/lines/COM7/census"), 404)
        check(doc, diff, "post", post(port, "/api/lines/COM1/diff", "{not json"), 400)
        check(doc, apply_, "post", post(port, "/api/lines/COM1/apply", wall), 428)
        check(doc, apply_, "post", post(port, "/api/lines/COM1/apply?confirm=COM12", wall), 428)
        # The line keeps the failed census and the file last compared.
        lines = check(doc, "/api/lines", "get", ask(port, "/api/lines"), 200)["lines"]
        assert lines[0]["census"] == scan and lines[0]["plan"] == "w.json", lines[0]
        assert lines[0]["reading"] is None and lines[2]["source"] == "added", lines
    finally:
        stop(server)


def routes_on_a_simulated_line(doc, exe, sim_exe, work, env):
    """One simulated chain of IDs 1-3 as COM1: every job, and what the
    events and the log say of them."""
    map_file = env["CORVANT_SERIAL_MAP"]
    log_file = os.path.join(work, "session.log")
    with open(os.path.join(work, "sim.err"), "w") as err:
        sim = subprocess.Popen([sim_exe, "--ids", "1,2,3", "--map", map_file, "--com", "1", "--quiet"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    server = events = None
    try:
        wait_until("the simulator's map line",
                   lambda: sim.poll() is not None or
                   (os.path.exists(map_file) and re.search(r"^COM1 ", open(map_file).read(), re.M)))
        assert sim.poll() is None, open(os.path.join(work, "sim.err")).read()
        server, port, _ = start(exe, work, [], env, before=["--log", log_file])
        events = Events(port)
        census = "/api/lines/{port}/census"
        snapshot = "/api/lines/{port}/snapshot"
        diff = "/api/lines/{port}/diff"
        apply_ = "/api/lines/{port}/apply"

        added = check(doc, "/api/lines", "post", post(port, "/api/lines", {"port": "socket://127.0.0.1:7"}), 201)
        events.wait_for("the line added", lambda n, d: n == "line" and d == {"port": added["port"], "state": "added"})

        scan = check(doc, census, "post", post(port, "/api/lines/COM1/census?ids=1-3"), 200)
        assert scan["exitName"] == "ok", scan
        assert [(s["id"], s["state"]) for s in scan["sets"]] == [(1, "answering"), (2, "answering"), (3, "answering")]

        read = check(doc, snapshot, "post", post(port, "/api/lines/COM1/snapshot?ids=1-3"), 200)
        assert read["exitName"] == "ok" and read["ids"] == [1, 2, 3], read
        assert json.loads(read["wallFile"]) == read["wall"], "the file's text is the wall given"
        outcome = events.wait_for("the snapshot's outcome",
                                  lambda n, d: n == "outcome" and d["job"] == "snapshot")
        assert json.loads(outcome[2])["document"] == read, "the event carries the answer's document"

        # A file that differs: each set its own IP (the simulator's share
        # one), another level on ID 2's first board, another MAC for ID 3
        # (which apply then refuses).
        plan = copy.deepcopy(read["wall"])
        one, two, three = plan["sets"]
        for s in plan["sets"]:
            s["network"]["ip"] = re.sub(r"\.\d+$", f".{50 + s['id']}", s["network"]["ip"])
        board = two["boards"][0]
        key = "de" if "de" in board else "eq"
        board[key] = 1 if board[key] != 1 else 2
        three["mac"] = "02:00:00:00:00:99"
        validate(doc, named("WallFile"), plan)
        compared = check(doc, diff, "post", post(port, "/api/lines/COM1/diff?file=plan.json", plan), 200)
        assert compared["exitName"] == "mismatch" and compared["file"] == "plan.json", compared
        first, second, third = compared["sets"]
        assert first["result"] == "differs" and first["network"] == "differs" and first["changed"], first
        assert {"what": "network ip", "expected": one["network"]["ip"],
                "found": read["wall"]["sets"][0]["network"]["ip"]} in first["differences"], first
        assert second["result"] == "differs" and second["boardsSame"] == second["boardsTotal"] - 1, second
        assert "refused" in third and third["changed"] is False and third["wouldWrite"] == {"id": 3}, third

        # Unconfirmed, or confirmed for another line: nothing is sent.
        check(doc, apply_, "post", post(port, "/api/lines/COM1/apply?file=plan.json", plan), 428)
        check(doc, apply_, "post", post(port, "/api/lines/COM1/apply?file=plan.json&confirm=COM2", plan), 428)
        refused = check(doc, apply_, "post", post(port, "/api/lines/COM1/apply?file=bad.json&confirm=COM1",
                                                  {"format": "corvant-wall/1", "sets": [{"id": 1}]}), 400)
        assert refused["problems"] and refused["exitName"] == "usage", refused

        applied = check(doc, apply_, "post",
                        post(port, "/api/lines/COM1/apply?file=plan.json&confirm=COM01", plan), 200)
        first, second, third = applied["sets"]
        assert first["result"] == "changed" and first["written"] == ["network"], first
        assert first["after"]["network"] == one["network"] and first["wrote"]["network"] == one["network"], first
        assert second["result"] == "changed" and second["written"] == ["network", f"board {board['board']}"], second
        assert third["result"] == "refused" and third["written"] == [], third
        assert applied["changed"] == 2 and applied["exitName"] == "mismatch", applied

        # ignoreMac writes the set whose MAC is not the file's; then the
        # wall is the file's, but for that MAC.
        applied = check(doc, apply_, "post",
                        post(port, "/api/lines/COM1/apply?file=plan.json&confirm=COM1&ignoreMac=true", plan), 200)
        assert [s["result"] for s in applied["sets"]] == ["unchanged", "unchanged", "changed"], applied
        assert applied["exitName"] == "ok" and "summary" in applied, applied
        three["mac"] = read["wall"]["sets"][2]["mac"]
        compared = check(doc, diff, "post", post(port, "/api/lines/COM1/diff?file=plan.json", plan), 200)
        assert compared["exitName"] == "ok" and "summary" in compared, compared
        assert [(s["result"], s["changed"]) for s in compared["sets"]] == [("same", False)] * 3, compared

        # A job on a line busy with another is refused, saying which; the
        # census of IDs 1-9 waits on the six silent ones.
        answers = {}
        long_job = threading.Thread(target=lambda: answers.update(
            scan=post(port, "/api/lines/COM1/census?ids=1-9")))
        with events.changed:
            mark = len(events.seen)
        long_job.start()
        events.wait_for("the line busy with the long census",
                        lambda n, d: n == "line" and d == {"port": "COM1", "job": "scan", "state": "busy"},
                        since=mark)
        busy = check(doc, snapshot, "post", post(port, "/api/lines/COM1/snapshot?ids=1"), 409)
        assert busy["busy"]["job"] == "scan" and busy["exitName"] == "port-error", busy
        long_job.join(timeout=WAIT)
        assert not long_job.is_alive()
        nine = check(doc, census, "post", answers["scan"], 200)
        assert (nine["answering"], nine["silent"], nine["failing"]) == (3, 6, 0), nine

        lines = check(doc, "/api/lines", "get", ask(port, "/api/lines"), 200)["lines"]
        com1 = next(line for line in lines if line["port"] == "COM1")
        assert com1["busy"] is None and com1["plan"] == "plan.json", com1
        assert com1["census"] == nine and com1["reading"] == read, com1

        status, content_type, body = ask(port, "/api/report?format=html")
        assert status == 200 and content_type.startswith("text/html"), (status, content_type)
        assert b"COM1" in body
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
        conn.request("GET", "/api/report?format=csv")
        reply = conn.getresponse()
        body = reply.read()
        conn.close()
        assert reply.status == 200 and reply.getheader("Content-Type", "").startswith("text/csv"), reply.status
        assert reply.getheader("Content-Disposition", "").startswith("attachment"), reply.getheaders()
        assert b"COM1" in body

        status, content_type, body = ask(port, "/api/log")
        assert status == 200 and content_type.startswith("application/x-ndjson"), (status, content_type)
        records = [json.loads(line) for line in body.decode("utf-8").splitlines()]
        for record in records:
            validate(doc, named("LogRecord"), record)
        assert any(r["event"] == "exchange" and r["port"] == "COM1" and r["request"] == "set-ip"
                   for r in records), "the log holds the apply's write"

        # An id this server never gave: the client is told to read the state again.
        stranger = Events(port, last_event_id="987654321")
        stranger.wait_for("the missed event", lambda n, d: n == "missed" and d == {"lastEventId": 987654321})
        missed = stranger.close()
    finally:
        seen = events.close() if events else []
        if server:
            stop(server)
        sim.send_signal(signal.SIGTERM)  # it takes its map line out as it goes
        sim.wait(timeout=WAIT)
    names = check_events(doc, seen + missed)
    assert names == set(doc["paths"]["/api/events"]["get"]["x-events"]), names
    done = [json.loads(d) for n, _, d in seen if n == "set" and json.loads(d)["state"] == "done"]
    assert {d["job"] for d in done} == {"diff", "apply"}, done


def token_routes(doc, exe, work, env):
    token_file = os.path.join(work, "token")
    with open(token_file, "w") as f:
        f.write("openapi-check-token-0123456789\n")
    server, port, token = start(exe, work, ["--listen", "0.0.0.0:0", "--token-file", token_file], env)
    try:
        check(doc, "/api/ports", "get", ask(port, "/api/ports", {"Host": f"127.0.0.1:{port}"}), 401)
        check(doc, "/api/lines", "get", ask(port, "/api/lines", {"Host": f"127.0.0.1:{port}"}), 401)
        check(doc, "/api/ports", "get", ask(port, "/api/ports", {"Host": f"127.0.0.1:{port}",
                                                                 "Authorization": f"Bearer {token}"}), 200)
    finally:
        stop(server)


def main(exe, doc_path, sim_exe):
    with open(doc_path) as f:
        doc = yaml.safe_load(f)
    assert doc["openapi"].startswith("3.1"), doc["openapi"]
    for schema in doc["components"]["schemas"].values():
        jsonschema.Draft202012Validator.check_schema(schema)
    with tempfile.TemporaryDirectory() as work:
        map_file = os.path.join(work, "map")
        with open(map_file, "w") as f:
            f.write("COM1 /dev/null-a\nCOM12 socket://127.0.0.1:9\n")
        env = dict(os.environ, CORVANT_SERIAL_MAP=map_file)
        env.pop("CORVANT_PORT", None)
        env.pop("CORVANT_LOG", None)
        # The wall view keeps its own session log where the user's records
        # go: here under the test's folder, and for the first server nowhere
        # at all, so that /api/log says it keeps none.
        env["XDG_STATE_HOME"] = os.path.join(work, "state")
        homeless = {k: v for k, v in env.items() if k not in ("HOME", "XDG_STATE_HOME")}
        routes_without_sets(doc, exe, work, homeless)
        token_routes(doc, exe, work, env)

        sim_map = os.path.join(work, "sim-map")
        routes_on_a_simulated_line(doc, exe, sim_exe, work, dict(env, CORVANT_SERIAL_MAP=sim_map))
    print("openapi: every route's answers and every event match docs/openapi.yaml")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
