# The inventory and playbook of docs/fleet.md, as written there, run with
# ansible-playbook against two sites of simulators behind ser2net: check
# mode writes nothing, a run writes, a second run changes nothing, a silent
# wall fails its task with the tool's words, and --diff shows before and
# after. Needs CORVANT_CLI and CORVANT_SIM (the built programs; ctest gives
# them).
#
#   python3 tests/ansible/test_playbook.py --measure 5
# times the playbook against the same corvant commands (docs/fleet.md).
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pytest
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import sites as sites_mod  # noqa: E402

CLI = os.environ.get('CORVANT_CLI')
SIM = os.environ.get('CORVANT_SIM')

pytestmark = pytest.mark.skipif(
    not (CLI and SIM and shutil.which('ansible-playbook') and os.access(sites_mod.SER2NET, os.X_OK)),
    reason='needs CORVANT_CLI, CORVANT_SIM, ansible-playbook and ser2net')


class Fleet(object):
    """docs/fleet.md's inventory, with its device servers' URLs replaced by
    the simulators', its site files made with corvant plan, and its
    playbook, in a folder of their own."""

    def __init__(self, sites, folder):
        self.sites, self.folder = sites, folder
        blocks = sites_mod.fenced_blocks(os.path.join(ROOT, 'docs', 'fleet.md'))
        self.playbook = os.path.join(folder, 'commission.yml')
        with open(self.playbook, 'w') as f:
            f.write(blocks['commission.yml'])
        inventory = yaml.safe_load(blocks['inventory.yml'])
        urls = iter(range(len(sites.sims)))
        os.mkdir(os.path.join(folder, 'sites'))
        for base, (name, host) in zip(('10.20.0.11', '10.30.0.11'),
                                      inventory['sites']['hosts'].items()):
            host['device_servers'] = [sites.url(next(urls)) for _ in host['device_servers']]
            plan = [CLI, 'plan', '--base', base, '--mask', '255.255.255.0',
                    '--gateway', base.rsplit('.', 1)[0] + '.1', '--dns0', base.rsplit('.', 1)[0] + '.2',
                    '--dns1', '0.0.0.0', '-o', os.path.join(folder, host['site_file'])]
            for url, chain in zip(host['device_servers'], sites.chains(name)):
                plan += ['--site', '%s=%s' % (url, chain)]
            subprocess.run(plan, check=True, stdout=subprocess.DEVNULL)
        self.hosts = inventory['sites']['hosts']
        self.inventory = os.path.join(folder, 'inventory.yml')
        with open(self.inventory, 'w') as f:
            yaml.safe_dump(inventory, f, sort_keys=False)
        self.env = dict(os.environ,
                        PATH=os.path.dirname(CLI) + os.pathsep + os.environ['PATH'],
                        ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, 'ansible'),
                        ANSIBLE_HOME=os.path.join(folder, '.ansible'),
                        ANSIBLE_LOCAL_TEMP=os.path.join(folder, '.ansible', 'tmp'),
                        ANSIBLE_REMOTE_TEMP=os.path.join(folder, '.ansible', 'tmp'),
                        ANSIBLE_NOCOLOR='1', ANSIBLE_FORCE_COLOR='0',
                        ANSIBLE_RETRY_FILES_ENABLED='0')
        for key in ('ANSIBLE_CONFIG', 'CORVANT_PORT', 'CORVANT_SERIAL_MAP'):
            self.env.pop(key, None)

    def run(self, *args, playbook=None):
        """ansible-playbook as on a terminal: its exit status, its text, and
        what the record callback kept (results and totals)."""
        record = os.path.join(self.folder, 'record.json')
        env = dict(self.env, CORVANT_RECORD=record,
                   ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'callback_plugins'),
                   ANSIBLE_CALLBACKS_ENABLED='record')
        if os.path.exists(record):
            os.remove(record)
        done = subprocess.run(['ansible-playbook', '-i', self.inventory,
                               playbook or self.playbook] + list(args),
                              cwd=self.folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
        try:
            with open(record) as f:
                return done.returncode, done.stdout, json.load(f)
        except (IOError, ValueError):
            raise AssertionError('no record of the run: ' + done.stdout)


def task_results(doc, name):
    """{host: result} of the task called `name`, with its `status`: ok,
    failed or skipped."""
    found = dict((r['host'], dict(r['result'], status=r['status']))
                 for r in doc['results'] if r['task'] == name)
    assert found, 'no task ' + name
    return found


WALL_TASK = 'Every wall of the site as its site file says'


@pytest.fixture(scope='module')
def fleet():
    sites = sites_mod.Sites(SIM)
    try:
        yield Fleet(sites, sites.folder)
    finally:
        sites.close()


def test_check_mode_then_a_run_then_nothing_left_to_change(fleet):
    rc, text, doc = fleet.run('--check', '--diff')
    assert rc == 0, text
    atrium = fleet.hosts['atrium']['device_servers'][0]
    assert '+++ after: %s, as it would be\n' % atrium in text, text
    assert '+            "ip": "10.30.0.12",\n' in text, 'ID 2 of atrium, as it would be'
    walls = task_results(doc, WALL_TASK)
    assert set(walls) == {'lobby', 'atrium'}
    for host, result in walls.items():
        assert result['changed'], (host, result)
        assert result['cmd'][-2] == 'diff'
        assert all(s['after']['network']['ip'].startswith('10.') for s in result['sets'])
    assert fleet.sites.writes() == [], 'check mode sent a write'
    assert not os.path.exists(os.path.join(fleet.folder, 'records', 'lobby-snapshot.json'))

    rc, text, doc = fleet.run('--diff')
    assert rc == 0, text
    assert '--- before: %s, as read\n' % atrium in text
    assert '+++ after: %s, as read back\n' % atrium in text
    assert '-            "ip": "192.168.0.10",\n' in text
    assert '+            "ip": "10.30.0.12",\n' in text, 'ID 2 of atrium, read back'
    assert 'changed: [lobby]' in text and 'changed: [atrium]' in text
    assert len(fleet.sites.writes()) == 7, 'one network write per set'

    # The records: each site's snapshot holds what the file says, and its
    # report says so.
    records = os.path.join(fleet.folder, 'records')
    with open(os.path.join(records, 'lobby-snapshot.json')) as f:
        lobby = json.load(f)
    assert [len(line['sets']) for line in lobby['lines']] == [3, 2]
    assert lobby['lines'][1]['sets'][1]['network']['ip'] == '10.20.0.15'
    with open(os.path.join(records, 'atrium-snapshot.json')) as f:
        assert [s['network']['ip'] for s in json.load(f)['sets']] == ['10.30.0.11', '10.30.0.12']
    with open(os.path.join(records, 'atrium.html')) as f:
        assert '2 as planned' in f.read()

    rc, text, doc = fleet.run()
    assert rc == 0, text
    assert all(stats['changed'] == 0 and stats['failures'] == 0 for stats in doc['stats'].values()), doc['stats']
    assert len(fleet.sites.writes()) == 7, 'the second run wrote nothing'
    for result in task_results(doc, WALL_TASK).values():
        assert [s['result'] for s in result['sets']] == ['unchanged'] * len(result['sets'])


def test_a_silent_wall_fails_its_task_with_the_tools_message(fleet):
    playbook = os.path.join(fleet.folder, 'silent.yml')
    with open(playbook, 'w') as f:
        f.write('''
- hosts: atrium
  gather_facts: false
  tasks:
    - name: A set nobody answers for
      corvant.display.wall:
        port: "{{ device_servers[0] }}"
        sets:
          - id: 7
            boards: [{board: 3, de: 1}]
''')
    rc, text, doc = fleet.run(playbook=playbook)
    assert rc == 2, text
    result = task_results(doc, 'A set nobody answers for')['atrium']
    assert result['status'] == 'failed' and result['rc'] == 4 and result['changed'] is False
    assert "ID 7 timeout: TIMED OUT... Check the 'Cable connection'(or Power-On)... (adjust-get)" in result['msg']

    # In check mode too, and nothing was sent to write.
    writes = len(fleet.sites.writes())
    rc, text, doc = fleet.run('--check', playbook=playbook)
    result = task_results(doc, 'A set nobody answers for')['atrium']
    assert rc == 2 and result['status'] == 'failed' and result['rc'] == 4
    assert 'TIMED OUT' in result['msg']
    assert len(fleet.sites.writes()) == writes


# ------------------------------------------------------------ the figures

def measure(times):
    """Median wall-clock seconds of the playbook and of the same corvant
    commands, on fresh simulators each time (first run, second run, check)."""
    figures = {}

    def timed(key, action):
        start = time.monotonic()
        action()
        figures.setdefault(key, []).append(time.monotonic() - start)

    for _ in range(times):
        for way in ('playbook', 'cli'):
            sites = sites_mod.Sites(SIM)
            try:
                fleet = Fleet(sites, sites.folder)
                if way == 'playbook':
                    for key, args in (('check', ['--check']), ('first', []), ('again', [])):
                        timed('playbook ' + key, lambda: fleet.run(*args))
                else:
                    for key in ('check', 'first', 'again'):
                        timed('cli ' + key, lambda: cli_commands(fleet, key == 'check'))
            finally:
                sites.close()
    return dict((k, statistics.median(v)) for k, v in figures.items())


def cli_commands(fleet, check):
    """What the playbook's tasks run, site after site, from a shell."""
    records = os.path.join(fleet.folder, 'records')
    os.makedirs(records, exist_ok=True)
    env = fleet.env
    for name, host in fleet.hosts.items():
        ports = sum((['--port', p] for p in host['device_servers']), [])
        site_file = os.path.join(fleet.folder, host['site_file'])
        if check:
            subprocess.run([CLI, '--json'] + ports + ['diff', site_file], env=env,
                           stdout=subprocess.DEVNULL)
            subprocess.run([CLI, '--json'] + ports + ['snapshot', os.path.join(records, 'read.json'),
                                                      '--ids', host['site_ids']], env=env,
                           stdout=subprocess.DEVNULL)
            continue
        snapshot = os.path.join(records, name + '-snapshot.json')
        subprocess.run([CLI, '--json'] + ports + ['apply', site_file], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([CLI, '--json'] + ports + ['snapshot', snapshot, '--ids', host['site_ids']],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([CLI, 'report', snapshot, '--plan', site_file, '-o',
                        os.path.join(records, name + '.html')], env=env, check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == '__main__':
    if sys.argv[1:2] != ['--measure'] or not (CLI and SIM):
        sys.exit('usage: CORVANT_CLI=... CORVANT_SIM=... %s --measure [TIMES]' % sys.argv[0])
    for key, seconds in sorted(measure(int(sys.argv[2]) if len(sys.argv) > 2 else 3).items()):
        print('%-16s %6.2f s' % (key, seconds))
