# Two sites on the loopback for the collection's playbook runs: each site a
# corvant-sim chain behind ser2net (RFC 2217), as a device server in a rack
# would give it. The simulators log every frame they take, so a test can
# tell whether anything was written.
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SER2NET = '/usr/sbin/ser2net'

# The first byte after STX is the request's code; a network request is a
# write when its first data byte is 1 (docs/cli.md's --trace shows both).
_WRITE_CODES = {0x51, 0x32, 0x40, 0x41, 0xFE}
_NETWORK_CODE = 0x31


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _connects(port):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=0.2).close()
        return True
    except OSError:
        return False


def _wait(what, test, seconds=5):
    limit = time.monotonic() + seconds
    while not test():
        if time.monotonic() > limit:
            raise RuntimeError(what + ' did not come up within %d s' % seconds)
        time.sleep(0.02)


class Simulator(object):
    """One corvant-sim chain, its frames logged to a file."""

    def __init__(self, program, ids, folder, name):
        self.log = os.path.join(folder, name + '-sim.log')
        with open(self.log, 'wb') as out:
            self.process = subprocess.Popen([program, '--ids', ids], stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT)
        found = []

        def banner():
            if self.process.poll() is not None:
                raise RuntimeError('corvant-sim ended: ' + self.text())
            found[:] = re.findall(r'serial port (\S+)', self.text())
            return bool(found)
        _wait('corvant-sim', banner)
        self.device = found[0]

    def text(self):
        with open(self.log, errors='replace') as f:
            return f.read()

    def frames_taken(self):
        """Each request the chain took, as bytes."""
        return [bytes.fromhex(m) for m in re.findall(r'\] taken\s+([0-9A-F ]+)', self.text())]

    def writes(self):
        """The requests that change a set."""
        return [f for f in self.frames_taken() if len(f) > 4 and (
            f[1] in _WRITE_CODES or (f[1] == _NETWORK_CODE and f[4] == 1))]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Ser2net(object):
    """ser2net serving the simulators' lines on free loopback ports."""

    def __init__(self, devices, folder):
        self.ports = [free_port() for _ in devices]
        probe = free_port()
        config = os.path.join(folder, 'ser2net.yaml')
        with open(config, 'w') as c:
            c.write('%YAML 1.1\n---\n')
            for n, (device, port) in enumerate(zip(devices, self.ports)):
                # chardelay off and nodelay on: replies go out as they come
                # (docs/network.md).
                c.write('connection: &port%d\n'
                        '  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,%d\n'
                        '  connector: serialdev,%s,115200n81,local\n'
                        '  options:\n    chardelay: false\n' % (n, port, device))
            # An accepter of its own shows that it listens, without opening a line.
            c.write('connection: &probe\n  accepter: tcp,127.0.0.1,%d\n'
                    '  connector: serialdev,/dev/corvant-no-such-device,115200n81,local\n' % probe)
        self.log = os.path.join(folder, 'ser2net.log')
        with open(self.log, 'wb') as out:
            self.process = subprocess.Popen([SER2NET, '-n', '-d', '-u', '-c', config],
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)

        def up():
            if self.process.poll() is not None:
                raise RuntimeError('ser2net ended at start (see %s)' % self.log)
            return _connects(probe)
        _wait('ser2net', up)

    def url(self, index):
        return 'rfc2217://127.0.0.1:%d' % self.ports[index]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                # ser2net can sit in its shutdown while a line drains; the
                # test is over, so the server goes the hard way.
                self.process.kill()
                self.process.wait()


class Sites(object):
    """Site `lobby`, two walls (sets 1-3 and 1-2) on two device-server
    ports, and site `atrium`, one wall (sets 1-2): three simulators behind
    one ser2net, in the order of docs/fleet.md's device servers."""

    LINES = [('lobby', '1,2,3', '1-3'), ('lobby', '1,2', '1-2'), ('atrium', '1,2', '1-2')]

    def __init__(self, sim_program):
        self.folder = tempfile.mkdtemp(prefix='corvant-ansible-')
        self.sims, self.server = [], None
        try:
            for n, (site, ids, _) in enumerate(self.LINES):
                self.sims.append(Simulator(sim_program, ids, self.folder, '%s-%d' % (site, n)))
            self.server = Ser2net([s.device for s in self.sims], self.folder)
        except Exception:
            self.close()
            raise

    def chains(self, site):
        """The ID ranges of the site's walls, line by line."""
        return [ids for name, _, ids in self.LINES if name == site]

    def url(self, index):
        return self.server.url(index)

    def writes(self):
        return sum((s.writes() for s in self.sims), [])

    def close(self):
        if self.server:
            self.server.stop()
        for s in self.sims:
            s.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def fenced_blocks(markdown_path):
    """The fenced code blocks of a Markdown file that name themselves on
    their first line (`# commission.yml`), by that name."""
    with open(markdown_path) as f:
        text = f.read()
    blocks = {}
    for body in re.findall(r'^```[a-z]*\n(.*?)^```$', text, re.S | re.M):
        first = body.split('\n', 1)[0]
        m = re.match(r'# (\S+\.(?:yml|yaml|json))\b', first)
        if m:
            blocks[m.group(1)] = body
    return blocks
