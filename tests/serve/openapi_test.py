#!/usr/bin/python3
"""docs/openapi.yaml against what `corvant serve` really answers: every
documented route asked of the real program, and each answer (refusals
included) checked with the schema the file gives for its status.

usage: openapi_test.py CORVANT_EXE OPENAPI_YAML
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

import jsonschema
import yaml


def start(exe, work, args, env):
    out_path = os.path.join(work, "out")
    with open(out_path, "w") as out, open(os.path.join(work, "err"), "w") as err:
        server = subprocess.Popen([exe, "serve", "--no-browser", *args], stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, env=env)
    for _ in range(500):
        m = re.search(r"Serving the wall view on http://[^/]*:(\d+)/(?:#token=(\S+))?", open(out_path).read())
        if m:
            return server, int(m.group(1)), m.group(2)
        if server.poll() is not None:
            break
        time.sleep(0.01)
    raise AssertionError("the server said no address: " + open(os.path.join(work, "err")).read())


def ask(port, path, headers=None, method="GET"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request(method, path, headers=headers or {})
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply.status, reply.getheader("Content-Type", ""), body


def schema_for(doc, path, method, status):
    responses = doc["paths"][path][method]["responses"]
    response = responses.get(str(status)) or responses["default"]
    if "$ref" in response:
        response = doc["components"]["responses"][response["$ref"].rsplit("/", 1)[1]]
    return response["content"]["application/json"]["schema"]


def check(doc, path, method, status, content_type, body):
    assert content_type.startswith("application/json"), f"{path} {status}: {content_type}"
    schema = dict(schema_for(doc, path, method, status))
    # References resolve within the file, as a $ref in an OpenAPI 3.1 document does.
    schema["components"] = doc["components"]
    jsonschema.Draft202012Validator(schema).validate(json.loads(body))


def main(exe, spec_path):
    with open(spec_path) as f:
        doc = yaml.safe_load(f)
    assert doc["openapi"].startswith("3.1"), doc["openapi"]
    jsonschema.Draft202012Validator.check_schema(doc["components"]["schemas"]["Error"])
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        map_file = os.path.join(work, "map")
        with open(map_file, "w") as f:
            f.write("COM1 /dev/null-a\nCOM12 socket://127.0.0.1:9\n")
        env = dict(os.environ, CORVANT_SERIAL_MAP=map_file)

        server, port, _ = start(exe, work, [], env)
        try:
            for path, item in doc["paths"].items():
                if "get" not in item or path == "/api/events":
                    continue
                status, ctype, body = ask(port, path)
                assert status == 200, f"{path}: {status} {body!r}"
                check(doc, path, "get", status, ctype, body)
                checked += 1
                # A foreign Host is refused with the documented shape.
                status, ctype, body = ask(port, path, {"Host": f"rebound.example:{port}"})
                assert status == 421, f"{path} with a foreign Host: {status}"
                check(doc, path, "get", status, ctype, body)
                checked += 1
            status, _, _ = ask(port, "/api/no-such-route")
            assert status == 404, status
            # The event stream says what it is.
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/api/events")
            reply = conn.getresponse()
            assert reply.status == 200 and reply.getheader("Content-Type", "").startswith("text/event-stream")
            conn.close()
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=60)

        token_file = os.path.join(work, "token")
        with open(token_file, "w") as f:
            f.write("openapi-check-token-0123456789\n")
        server, port, token = start(exe, work, ["--listen", "0.0.0.0:0", "--token-file", token_file], env)
        try:
            status, ctype, body = ask(port, "/api/ports", {"Host": f"127.0.0.1:{port}"})
            assert status == 401, status
            check(doc, "/api/ports", "get", status, ctype, body)
            status, ctype, body = ask(port, "/api/ports", {"Host": f"127.0.0.1:{port}",
                                                           "Authorization": f"Bearer {token}"})
            assert status == 200, status
            check(doc, "/api/ports", "get", status, ctype, body)
            checked += 2
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=60)
    print(f"openapi: {checked} answers match docs/openapi.yaml")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
