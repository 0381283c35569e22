#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2024 The Corvant Master developers
"""Brings a display wall (or a site of walls) to the state of a wall file."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: wall
short_description: Bring display walls to the settings of a wall or site file
version_added: 1.0.0
description:
  - Brings the display sets on one serial line (a wall), or on several (a
    site), to the network settings and signal-board levels of a C(corvant)
    wall file, a site file, or sets given inline.
  - A thin wrapper around the C(corvant) command-line tool, run with C(--json)
    on the host the task runs on (normally the control node, with a
    local connection). Every frame is built, sent and read back by the
    tool; this module only maps its document.
  - In check mode it runs C(corvant diff) and writes nothing; C(changed) says
    whether C(corvant apply) would write anything, and I(ids) and the other
    options apply as they would.
  - Otherwise it runs C(corvant apply), which reads each part first and
    writes only what differs, then reads each write back; C(changed) is true
    only when something was sent to a set.
  - With C(--diff), each line shows every set's settings before (as read) and
    after (as read back; in check mode, as they would be).
  - A failure of the tool fails the task with the tool's message and its
    exit status in C(rc); C(changed) then still says whether anything had
    been written before it failed.
author:
  - The Corvant Master developers
requirements:
  - the C(corvant) program (Debian package C(corvant)) on the host the task runs on
options:
  port:
    description:
      - The line of one wall, as C(corvant --port) takes it, a COM name
        (C(COM3)), a device path (C(/dev/ttyUSB0),
        C(/dev/serial/by-id/...)) or a device server's port
        (C(rfc2217://host:port), C(socket://host:port), over TLS
        C(rfc2217+tls://host:port?ca=/etc/corvant/ca.pem); see docs/network.md).
      - With a site file, picks that line of it.
      - Without I(port), I(ports) or I(all_ports), a wall file goes to the
        tool's default port (C($CORVANT_PORT), else the only port of its map)
        and a site file to each of its lines.
    type: str
  ports:
    description:
      - Several lines at once, one worker per line; with a site file, the
        lines of it to work on.
    type: list
    elements: str
  all_ports:
    description:
      - Every port of the serial device map that opens now.
    type: bool
    default: false
  file:
    description:
      - A wall file (C(corvant-wall/1), as C(corvant snapshot) and
        C(corvant plan) write it) or a site file (C(corvant-site/1)) on the
        host the task runs on.
    type: path
  sets:
    description:
      - The sets of a wall given inline, each as in a wall file (see the
        examples), with its Global ID C(id) and any of C(network) and
        C(boards).
      - They are written to a wall file in a private temporary folder and
        checked by the tool like any other.
    type: list
    elements: dict
  ids:
    description:
      - Only the sets of I(file) or I(sets) with these Global IDs, given as
        C(1-3), C(7) or C(2,5).
    type: list
    elements: str
  ignore_mac:
    description:
      - Write a set even where its MAC is not the one the file records (a
        replaced display). Without it such a set is refused and the task
        fails, in check mode too, and the set counts as no change.
    type: bool
    default: false
  corvant:
    description:
      - The C(corvant) program, a path or a name looked up on PATH.
    type: str
    default: corvant
attributes:
  check_mode:
    description: Runs C(corvant diff), which sends read requests only.
    support: full
  diff_mode:
    description: Each line's sets before and after, as read.
    support: full
notes:
  - Exactly one of I(file) and I(sets) is given; at most one of I(port),
    I(ports) and I(all_ports).
  - The JSON this module reads is documented as stable in the tool's
    C(docs/cli.md).
seealso:
  - module: corvant.display.wall_info
'''

EXAMPLES = r'''
- name: Commission the lobby wall from its plan
  corvant.display.wall:
    port: rfc2217://ds-lobby.example.net:4001
    file: files/lobby-plan.json

- name: Put a whole site back as its snapshot records it
  corvant.display.wall:
    file: "records/{{ inventory_hostname }}-snapshot.json"

- name: Two boards of one set, given inline
  corvant.display.wall:
    port: COM3
    sets:
      - id: 2
        boards:
          - {board: 3, de: 2}
          - {board: 6, eq: 5}

- name: Only sets 1 to 3 of a plan, on a replaced display too
  corvant.display.wall:
    port: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
    file: files/lobby-plan.json
    ids: 1-3
    ignore_mac: true
'''

RETURN = r'''
rc:
  description: >-
    The tool's exit status (docs/cli.md, "Exit status"); 127 when the tool
    is missing, 126 when it cannot be run (a folder, not executable). In
    check mode 8 (differences found) is a success.
  returned: always
  type: int
  sample: 0
cmd:
  description: The command that ran.
  returned: always
  type: list
  elements: str
  sample: [corvant, --json, --port, "rfc2217://ds-lobby:4001", apply, files/lobby-plan.json]
msg:
  description: What happened, in a line; on failure, the tool's message.
  returned: always
  type: str
  sample: 2 of 3 sets written, 1 unchanged
sets:
  description: One entry per set of the file, line by line.
  returned: when the tool got as far as the sets
  type: list
  elements: dict
  contains:
    port:
      description: The line, as the tool names it.
      type: str
      sample: rfc2217://ds-lobby:4001
    id:
      description: The Global ID.
      type: int
      sample: 2
    result:
      description: >-
        The tool's result for the set, such as C(changed), C(unchanged),
        C(differs), C(same), C(refused), C(partly written),
        C(written, not verified) (a write went out but no read-back confirmed
        it), C(read, not written) (stopped after its first reads), C(not tried),
        C(not compared) or a failure (C(timeout), C(nak)).
      type: str
      sample: changed
    changed:
      description: Something was sent to the set (in check mode, would be).
      type: bool
    before:
      description: >-
        What the set held before, as read: C(id), C(version) and C(mac) where
        read, C(network) (C(ip), C(mask), C(gateway), C(dns0), C(dns1)) and
        C(boards) (C(board), C(de), C(eq)).
      type: dict
    wrote:
      description: What was sent to the set, in the same shape. Not in check mode.
      type: dict
    after:
      description: >-
        What was read back, in the same shape; a part written but not read
        back is missing. In check mode, what it would hold.
      type: dict
    would_write:
      description: In check mode, what C(corvant apply) would send.
      type: dict
    failure:
      description: The tool's texts for the set's failure.
      type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvant.display.plugins.module_utils.corvant import (
    EXIT_MISMATCH, EXIT_OK, count_sets, ids_text, line_options, lines_of, only_ids,
    parse_ids, read_document, run_tool, tool_message, tool_path, wall_document)

import json
import os

ARGUMENT_SPEC = dict(
    port=dict(type='str'),
    ports=dict(type='list', elements='str'),
    all_ports=dict(type='bool', default=False),
    file=dict(type='path'),
    sets=dict(type='list', elements='dict'),
    ids=dict(type='list', elements='str'),
    ignore_mac=dict(type='bool', default=False),
    corvant=dict(type='str', default='corvant'),
)


def tool_argv(corvant, params, check_mode, wall_path):
    """The tool's command line: diff in check mode, which writes nothing."""
    argv = [corvant, '--json'] + line_options(params)
    ignore_mac = ['--ignore-mac'] if params.get('ignore_mac') else []
    if check_mode:
        return argv + ['diff', wall_path] + ignore_mac
    return argv + ['apply', wall_path] + ignore_mac


def overlay(before, would_write):
    """What a set would hold once apply had written: the state read, with
    the network block and the boards it would write put in."""
    after = dict(before or {})
    if would_write and 'network' in would_write:
        after['network'] = would_write['network']
    boards = dict((b['board'], b) for b in after.get('boards') or [])
    for b in (would_write or {}).get('boards') or []:
        boards[b['board']] = b
    if boards:
        after['boards'] = [boards[k] for k in sorted(boards)]
    return after


def _shown(state):
    """A set's state for the diff view: the ID is the key it is shown under."""
    return dict((k, v) for k, v in (state or {}).items() if k != 'id')


def wall_result(doc, rc, stderr, check_mode, ignore_mac=False):
    """The task's result from the tool's document and exit status.

    Returns the result dict; `failed` is set when the task must fail."""
    result = dict(changed=False, rc=rc)
    if doc is None:
        result.update(failed=True, msg=tool_message(None, stderr))
        return result
    sets, diffs, refused = [], [], []
    for port, line in lines_of(doc):
        before_view, after_view = {}, {}
        for s in line.get('sets') or []:
            if 'changed' not in s or 'before' not in s:
                result.update(failed=True, msg='%s does not say per set what it read and wrote; '
                              'this module needs the JSON of docs/cli.md' % doc.get('command', 'corvant'))
                return result
            entry = dict(port=port, id=s['id'], result=s.get('result'), changed=bool(s['changed']),
                         before=s['before'])
            if check_mode:
                entry['would_write'] = s.get('wouldWrite') or {'id': s['id']}
                entry['after'] = overlay(s['before'], entry['would_write'])
                # The tool counts a set apply would refuse as no change and says why.
                if s.get('refused') and not ignore_mac:
                    refused.append('%s%s' % (port + ': ' if port else '', s['refused']))
            else:
                entry['wrote'] = s.get('wrote')
                entry['after'] = s.get('after')
            if s.get('failure'):
                entry['failure'] = s['failure']
            sets.append(entry)
            before_view['ID %s' % s['id']] = _shown(entry['before'])
            after_view['ID %s' % s['id']] = _shown(entry['after'])
        where = port or 'the wall'
        diffs.append(dict(before_header='%s, as read' % where,
                          after_header='%s, %s' % (where, 'as it would be' if check_mode
                                                   else 'as read back'),
                          before=before_view, after=after_view))
    changed = [s for s in sets if s['changed']]
    result.update(changed=bool(changed), sets=sets, diff=diffs)
    ok_codes = (EXIT_OK, EXIT_MISMATCH) if check_mode else (EXIT_OK,)
    if rc not in ok_codes:
        result.update(failed=True, msg=tool_message(doc, stderr))
    elif refused:
        result.update(failed=True, msg='; '.join(refused))
    elif check_mode:
        result['msg'] = '%d of %d sets would be written' % (len(changed), len(sets))
    else:
        result['msg'] = '%d of %d sets written, %d unchanged' % (
            len(changed), len(sets), len(sets) - len(changed))
    return result


def wall_path(module, ids):
    """The file the tool reads: the file given, or a private copy holding
    the inline sets, or only the sets with the IDs asked for. Returns it
    with the name the task's messages give it."""
    params = module.params
    if params['sets'] is not None:
        document, name = wall_document(params['sets']), "the task's sets"
    elif ids:
        try:
            with open(params['file'], 'rb') as f:
                document = json.loads(f.read().decode('utf-8'))
        except (IOError, OSError, ValueError, UnicodeDecodeError):
            return params['file'], params['file']  # the tool says what is wrong with it
        name = '%s (IDs %s)' % (params['file'], ids_text(ids))
    else:
        return params['file'], params['file']
    if ids:
        document = only_ids(document, ids)
        if count_sets(document) == 0:
            module.fail_json(msg='no set has one of the IDs %s' % ids_text(ids), rc=None)
    path = os.path.join(module.tmpdir, 'wall.json')
    with open(path, 'w') as f:
        json.dump(document, f, indent=2)
    return path, name


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=[('file', 'sets'), ('port', 'ports', 'all_ports')],
        required_one_of=[('file', 'sets')],
        supports_check_mode=True,
    )
    try:
        ids = parse_ids(module.params['ids'])
    except ValueError as e:
        module.fail_json(msg=str(e))
    path, name = wall_path(module, ids)
    argv = tool_argv(tool_path(module), module.params, module.check_mode, path)
    rc, out, err = run_tool(module, argv)
    result = wall_result(read_document(out), rc, err, module.check_mode, module.params['ignore_mac'])
    result['msg'] = result['msg'].replace(path, name)  # not the private copy's name
    result['cmd'] = argv
    if not module._diff:
        result.pop('diff', None)
    if result.pop('failed', False):
        module.fail_json(**result)
    # Said outright: Ansible takes a result with a non-zero rc for a
    # failure, and diff's 8 (differences found) is a success here.
    module.exit_json(failed=False, **result)


if __name__ == '__main__':
    main()
