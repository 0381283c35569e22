# The collection's modules as mappings: the tool's JSON in, the task's result
# out, and the command line they run (check mode never runs a write). The
# documents in data/ are the tool's own output (data/README).
import json
import os
import shutil

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

from ansible_collections.corvant.display.plugins.module_utils import corvant as utils
from ansible_collections.corvant.display.plugins.modules import wall, wall_info

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data')


def load(name):
    with open(os.path.join(DATA, name)) as f:
        return json.load(f)


# ------------------------------------------------------------ wall: mapping

PLANNED_1 = {'ip': '10.0.0.11', 'mask': '255.255.255.0', 'gateway': '10.0.0.1',
             'dns0': '10.0.0.2', 'dns1': '0.0.0.0'}


@pytest.mark.parametrize('name, rc, check_mode, ignore_mac, failed, changed, msg', [
    # Check mode: differences are a success that would change the wall.
    ('diff-wall-same.json', 0, True, False, False, False, '0 of 2 sets would be written'),
    ('diff-wall-other-mac-ignored.json', 8, True, True, False, True, '1 of 1 sets would be written'),
    # A set apply would refuse for its MAC fails check mode too, and is no change.
    ('diff-wall-other-mac.json', 8, True, False, True, False,
     'ID 2 has MAC 02:43:56:00:02:02, the file says 02:43:56:00:09:09; apply would not write it'),
    # A silent set fails the task with the tool's words, in check mode too.
    ('diff-site.json', 4, True, False, True, True,
     "COM2: ID 4 timeout: TIMED OUT... Check the 'Cable connection'... (version)"),
    ('apply-wall-unchanged.json', 0, False, False, False, False, '0 of 2 sets written, 2 unchanged'),
    # Written on one line, failed on the other: failed, and changed all the same.
    ('apply-site-failing.json', 4, False, False, True, True,
     "COM2: 1 of 2 sets hold the file's settings (1 changed, 0 unchanged); not every set was "
     "written and verified; COM2: ID 4 timeout: TIMED OUT... Check the 'Cable connection'"
     "(or Power-On)... (adjust-get)"),
])
def test_wall_result_follows_the_tools_document(name, rc, check_mode, ignore_mac, failed, changed, msg):
    result = wall.wall_result(load(name), rc, 'stderr text', check_mode, ignore_mac)
    assert result.get('failed', False) == failed
    assert result['changed'] == changed
    assert msg in result['msg']
    assert result['rc'] == rc


def test_check_mode_shows_what_each_set_would_hold():
    result = wall.wall_result(load('diff-site.json'), 4, '', True)
    by_place = dict(((s['port'], s['id']), s) for s in result['sets'])
    one = by_place[('COM1', 1)]
    assert one['changed'] and 'wrote' not in one
    assert one['before']['network']['ip'] == '192.168.0.10'
    assert one['after']['network'] == PLANNED_1
    # Boards are put in by number; the version read stays as it was.
    assert one['after']['boards'] == [{'board': 3, 'de': 2, 'eq': 0}, {'board': 6, 'de': 0, 'eq': 5}]
    assert one['after']['version'] == one['before']['version']
    silent = by_place[('COM2', 4)]
    assert silent['changed'] is False and silent['before'] == {'id': 4}
    assert 'TIMED OUT' in silent['failure']
    # One diff per line, headed by its port, sets keyed by ID.
    assert [d['before_header'] for d in result['diff']] == ['COM1, as read', 'COM2, as read']
    assert result['diff'][0]['after']['ID 1']['network'] == PLANNED_1
    assert 'id' not in result['diff'][0]['before']['ID 1']


def test_apply_shows_what_was_read_back_and_nothing_for_an_unchanged_wall():
    result = wall.wall_result(load('apply-site-failing.json'), 4, '', False)
    one = result['sets'][0]
    assert (one['port'], one['id'], one['changed']) == ('COM1', 1, True)
    assert one['wrote']['network'] == PLANNED_1 and one['after']['network'] == PLANNED_1
    assert result['diff'][0]['after_header'] == 'COM1, as read back'

    result = wall.wall_result(load('apply-wall-unchanged.json'), 0, '', False)
    for d in result['diff']:
        assert d['before'] == d['after']
    assert all(s['wrote'] == {'id': s['id']} for s in result['sets'])


def test_a_document_that_does_not_say_what_was_written_is_not_taken_for_no_change():
    doc = load('apply-wall-unchanged.json')
    for s in doc['sets']:
        del s['changed']
    result = wall.wall_result(doc, 0, '', False)
    assert result['failed'] and 'does not say per set' in result['msg']

    result = wall.wall_result(None, 139, 'Segmentation fault\n', False)
    assert result['failed'] and result['msg'] == 'Segmentation fault'
    assert result['rc'] == 139


def test_tool_message_gathers_the_tools_own_words():
    doc = {'command': 'apply', 'error': 'wall.json cannot be applied; nothing was sent',
           'problems': ['ID 5: board 6 is an IF board: equalization level 9 is outside 0-7'],
           'exit': 2}
    assert utils.tool_message(doc, '') == (
        'wall.json cannot be applied; nothing was sent; '
        'ID 5: board 6 is an IF board: equalization level 9 is outside 0-7')
    assert utils.tool_message({'exit': 3}, 'corvant: COM9: no such port\n') == 'corvant: COM9: no such port'


# ------------------------------------------------------------ ids and files

@pytest.mark.parametrize('items, ids', [
    (['1-3', '7'], {1, 2, 3, 7}),
    (['2,5'], {2, 5}),
    ([4], {4}),
    (None, set()),
])
def test_ids_read_as_the_tool_reads_them(items, ids):
    assert utils.parse_ids(items) == ids


@pytest.mark.parametrize('items', [['0'], ['10'], ['3-1'], ['a'], ['1-']])
def test_ids_outside_the_chain_are_refused(items):
    with pytest.raises(ValueError):
        utils.parse_ids(items)


def test_only_ids_keeps_the_chosen_sets_of_a_wall_or_a_site():
    site = {'format': 'corvant-site/1',
            'lines': [{'port': 'COM1', 'sets': [{'id': 1}, {'id': 2}]},
                      {'port': 'COM2', 'sets': [{'id': 2}, {'id': 3}]}]}
    kept = utils.only_ids(site, {2})
    assert kept['lines'] == [{'port': 'COM1', 'sets': [{'id': 2}]}, {'port': 'COM2', 'sets': [{'id': 2}]}]
    assert site['lines'][0]['sets'] == [{'id': 1}, {'id': 2}], 'the file read is left alone'
    assert utils.only_ids({'format': 'corvant-wall/1', 'sets': [{'id': 1}, {'id': 4}]}, {4})['sets'] == [{'id': 4}]
    assert utils.only_ids(['not', 'a', 'wall'], {1}) == ['not', 'a', 'wall']


# ------------------------------------------------------------ running a module

class Ran(object):
    """Stands for the tool: keeps each command line and the file it was
    handed (read while it exists), and answers with a canned document."""

    def __init__(self, rc=0, doc=None, stderr='', writes=None, names_file=False):
        self.rc, self.doc, self.stderr, self.writes = rc, doc, stderr, writes
        self.names_file = names_file  # refuse the file, naming it as the tool does
        self.calls, self.files = [], []

    def __call__(self, args, **kwargs):
        self.calls.append(list(args))
        for a in args:
            if a.endswith('.json') and os.path.exists(a):
                with open(a) as f:
                    text = f.read()
                try:
                    self.files.append(json.loads(text))
                except ValueError:
                    self.files.append(text)
        if self.names_file:
            self.doc = {'command': 'apply', 'exit': 2,
                        'error': args[-1] + ' cannot be applied; nothing was sent'}
        if self.writes:  # a snapshot: the tool writes the file it is given
            shutil.copy(os.path.join(DATA, self.writes), args[args.index('snapshot') + 1])
        return self.rc, json.dumps(self.doc) if self.doc is not None else '', self.stderr


def run_module(main, args, ran, monkeypatch, capsys, tmp_path):
    args = dict(args, _ansible_remote_tmp=str(tmp_path), _ansible_keep_remote_files=False)
    monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
    monkeypatch.setattr(basic.AnsibleModule, 'run_command', lambda self, args, **kw: ran(args, **kw))
    monkeypatch.setattr(basic.AnsibleModule, 'get_bin_path', lambda self, name, required=False: '/usr/bin/' + name)
    with pytest.raises(SystemExit):
        main()
    return json.loads(capsys.readouterr().out)


@pytest.fixture
def module(monkeypatch, capsys, tmp_path):
    return lambda main, args, ran: run_module(main, args, ran, monkeypatch, capsys, tmp_path)


@pytest.mark.parametrize('where, rc, said', [
    ('/nonexistent/corvant', 127, 'the corvant tool is missing: /nonexistent/corvant'),
    ('folder', 126, 'the corvant tool cannot be run'),
    ('plain', 126, 'the corvant tool cannot be run'),
    ('no-such-name-on-path', 127, 'no-such-name-on-path is not on PATH'),
])
def test_a_tool_that_cannot_run_fails_with_an_rc_of_the_modules_own(monkeypatch, capsys, tmp_path,
                                                                    where, rc, said):
    # The real run_command and PATH lookup: the tool is what fails.
    if where == 'folder':
        where = str(tmp_path / 'bin')
        os.mkdir(where)
    elif where == 'plain':
        where = str(tmp_path / 'corvant')
        open(where, 'w').close()
    wall_file = tmp_path / 'w.json'
    wall_file.write_text('{"format": "corvant-wall/1", "sets": [{"id": 2}]}')
    for main, args in ((wall.main, {'file': str(wall_file)}), (wall_info.main, {})):
        args = dict(args, corvant=where, _ansible_remote_tmp=str(tmp_path),
                    _ansible_keep_remote_files=False)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
        with pytest.raises(SystemExit):
            main()
        result = json.loads(capsys.readouterr().out)
        assert result['failed'] and result['rc'] == rc, result
        assert said in result['msg']


def test_check_mode_runs_diff_and_nothing_that_writes(module, tmp_path):
    wall_file = tmp_path / 'lobby.json'
    wall_file.write_text('{"format": "corvant-wall/1", "sets": [{"id": 2}]}')
    ran = Ran(rc=8, doc=load('diff-wall-other-mac-ignored.json'))
    result = module(wall.main, {'file': str(wall_file), 'port': 'rfc2217://ds:4001', 'ignore_mac': True,
                                '_ansible_check_mode': True, '_ansible_diff': True}, ran)
    assert ran.calls == [['/usr/bin/corvant', '--json', '--port', 'rfc2217://ds:4001', 'diff', str(wall_file),
                          '--ignore-mac']]
    assert result['changed'] and not result.get('failed')
    assert result['diff'][0]['after']['ID 2']['boards'] == [{'board': 3, 'de': 2, 'eq': 0}]

    ran = Ran(rc=0, doc=load('apply-wall-unchanged.json'))
    result = module(wall.main, {'file': str(wall_file), 'ports': ['COM1', 'COM2'], 'ignore_mac': True,
                                'corvant': '/opt/corvant/bin/corvant'}, ran)
    assert ran.calls == [['/opt/corvant/bin/corvant', '--json', '--port', 'COM1', '--port', 'COM2',
                          'apply', str(wall_file), '--ignore-mac']]
    assert result['changed'] is False and 'diff' not in result, 'no --diff asked'


def test_a_failed_apply_fails_the_task_with_the_tools_message_and_status(module, tmp_path):
    ran = Ran(rc=4, doc=load('apply-site-failing.json'), stderr='COM2: corvant: ...')
    result = module(wall.main, {'file': str(tmp_path / 'site.json')}, ran)
    assert result['failed'] and result['changed'] and result['rc'] == 4
    assert "TIMED OUT... Check the 'Cable connection'" in result['msg']


def test_inline_sets_and_ids_reach_the_tool_as_a_wall_file(module, tmp_path):
    sets = [{'id': 1, 'network': PLANNED_1}, {'id': 2, 'boards': [{'board': 3, 'de': 2}]}]
    ran = Ran(rc=0, doc=load('apply-wall-unchanged.json'))
    module(wall.main, {'sets': sets, 'port': 'COM1', 'ids': ['2']}, ran)
    assert ran.files == [{'format': 'corvant-wall/1', 'note': 'written by corvant.display.wall',
                          'sets': [sets[1]]}]

    site_file = tmp_path / 'site.json'
    site_file.write_text(json.dumps({'format': 'corvant-site/1', 'lines': [
        {'port': 'COM1', 'sets': [{'id': 1}, {'id': 3}]}, {'port': 'COM2', 'sets': [{'id': 3}]}]}))
    ran = Ran(rc=0, doc=load('apply-wall-unchanged.json'))
    module(wall.main, {'file': str(site_file), 'ids': ['3-9']}, ran)
    assert [line['sets'] for line in ran.files[0]['lines']] == [[{'id': 3}], [{'id': 3}]]

    # The tool's words name the file the task gave, not the private copy.
    result = module(wall.main, {'sets': [{'id': 1, 'boards': [{'board': 1, 'de': 9}]}], 'port': 'COM1'},
                    Ran(rc=2, names_file=True))
    assert result['msg'] == "the task's sets cannot be applied; nothing was sent"
    result = module(wall.main, {'file': str(site_file), 'ids': ['3']}, Ran(rc=2, names_file=True))
    assert result['msg'] == '%s (IDs 3) cannot be applied; nothing was sent' % site_file

    # A file that is not JSON goes to the tool as it is, to be refused in its words.
    site_file.write_text('{"format": ')
    ran = Ran(rc=2, doc={'command': 'apply', 'error': 'site.json: not valid JSON', 'exit': 2})
    result = module(wall.main, {'file': str(site_file), 'ids': ['3']}, ran)
    assert ran.calls[0][-1] == str(site_file) and result['msg'] == 'site.json: not valid JSON'


@pytest.mark.parametrize('args, msg', [
    ({'sets': [{'id': 1, 'network': PLANNED_1}], 'ids': ['2']}, 'no set has one of the IDs 2'),
    ({'sets': [{'id': 1}], 'ids': ['12']}, "ids: '12' is not within 1-9"),
    ({'sets': [{'id': 1}], 'file': 'wall.json'}, 'mutually exclusive'),
    ({'file': 'wall.json', 'port': 'COM1', 'all_ports': True}, 'mutually exclusive'),
    ({'port': 'COM1'}, 'one of the following is required: file, sets'),
])
def test_wrong_options_fail_before_the_tool_runs(module, args, msg):
    ran = Ran()
    result = module(wall.main, args, ran)
    assert result['failed'] and msg in result['msg']
    assert ran.calls == []


# ------------------------------------------------------------ wall_info

def test_wall_info_returns_each_line_and_saves_the_snapshot_outside_check_mode(module, tmp_path):
    dest = tmp_path / 'records' / 'lobby.json'
    dest.parent.mkdir()
    ran = Ran(rc=0, doc=load('snapshot-wall.json'), writes='snapshot-wall-file.json')
    result = module(wall_info.main, {'port': 'COM1', 'ids': ['1-3'], 'dest': str(dest),
                                     '_ansible_check_mode': True}, ran)
    assert ran.calls[0][:4] == ['/usr/bin/corvant', '--json', '--port', 'COM1']
    assert ran.calls[0][4] == 'snapshot' and ran.calls[0][-2:] == ['--ids', '1,2,3']
    assert result['changed'] is False and 'dest' not in result and not dest.exists()
    line = result['lines'][0]
    assert (line['port'], line['answering'], line['silent']) == ('COM1', [1, 2], [3])
    assert line['sets'][1]['mac'] == '02:43:56:00:02:02'
    assert result['msg'] == '2 sets answer on 1 line'

    result = module(wall_info.main, {'port': 'COM1', 'ids': ['1-3'], 'dest': str(dest)}, ran)
    assert result['dest'] == str(dest) and result['changed'] is False
    assert json.loads(dest.read_text()) == load('snapshot-wall-file.json')


def test_wall_info_over_a_site_and_when_nothing_answers(module, tmp_path):
    result = wall_info.info_result(load('snapshot-site.json'), 0, '', load('snapshot-site-file.json'))
    assert [(line['port'], line['answering'], line['silent']) for line in result['lines']] == [
        ('COM1', [1, 2], []), ('COM2', [1], [2])]
    assert result['snapshot']['format'] == 'corvant-site/1'

    doc = {'command': 'snapshot', 'port': 'COM1', 'silent': [1, 2],
           'error': 'no set answered; /tmp/x/snapshot.json not written', 'exit': 4}
    ran = Ran(rc=4, doc=doc)
    result = module(wall_info.main, {'port': 'COM1', 'ids': ['1-2']}, ran)
    assert result['failed'] and result['rc'] == 4
    assert result['msg'] == 'no set answered; /tmp/x/snapshot.json not written'

    # The tool's words name dest, not the private file; a dest in no folder
    # is refused before anything is read.
    def silent(args, **kwargs):
        ran.calls.append(args)
        return 4, json.dumps(dict(doc, error='no set answered; %s not written' % args[-3])), ''
    dest = str(tmp_path / 'lobby.json')
    result = module(wall_info.main, {'port': 'COM1', 'dest': dest}, silent)
    assert result['msg'] == 'no set answered; %s not written' % dest
    ran.calls = []
    result = module(wall_info.main, {'port': 'COM1', 'dest': str(tmp_path / 'no' / 'x.json')}, silent)
    assert result['failed'] and 'there is no folder' in result['msg'] and ran.calls == []
    # In check mode no dest is written: its folder may be made by a task
    # that check mode did not run.
    result = module(wall_info.main, {'port': 'COM1', 'dest': str(tmp_path / 'no' / 'x.json'),
                                     '_ansible_check_mode': True}, silent)
    assert ran.calls != [] and 'there is no folder' not in result['msg']


@pytest.mark.parametrize('main', [wall.main, wall_info.main])
def test_the_tools_warnings_are_the_tasks_on_every_run(module, tmp_path, main):
    # A TLS line with insecure: the tool warns on stderr (on each of its
    # runs), the play shows it once.
    said = "rfc2217+tls://ds:4001?insecure: insecure: the server's certificate is not checked"
    ran = Ran(rc=0, doc=load('apply-wall-unchanged.json'),
              stderr='corvant: warning: ' + said + '\nother words\n')
    args = {'port': 'rfc2217+tls://ds:4001?insecure'}
    if main is wall.main:
        args['file'] = str(tmp_path / 'w.json')
    result = module(main, args, ran)
    assert said in result.get('warnings', []), result
    assert 'other words' not in result.get('warnings', [])
