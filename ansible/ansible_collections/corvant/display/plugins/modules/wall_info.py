#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2024 The Corvant Master developers
"""Reads what the display sets of a wall (or a site) hold, writing nothing."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: wall_info
short_description: Read which display sets answer and what they hold
version_added: 1.0.0
description:
  - Reads every answering display set on one serial line or several, and
    writes nothing to them. For each line it returns which Global IDs answer
    and which are silent, and for each answering set its firmware version,
    MAC address, network settings and the levels of its eight signal boards.
  - A thin wrapper around C(corvant snapshot --json), run on the host the
    task runs on (normally the control node, with a local connection).
  - The result is what C(corvant snapshot) records, so it can be saved with
    I(dest) as the site's wall or site file, and later handed to
    M(corvant.display.wall), to C(corvant diff) or to C(corvant report).
  - The task fails with the tool's message when no set answers, or when an
    answering set cannot be read completely.
author:
  - The Corvant Master developers
requirements:
  - the C(corvant) program (Debian package C(corvant)) on the host the task runs on
options:
  port:
    description:
      - The line, as C(corvant --port) takes it, a COM name, a device path
        or C(rfc2217://host:port) / C(socket://host:port), over TLS
        C(rfc2217+tls://host:port?ca=/etc/corvant/ca.pem) (see docs/network.md).
      - Without I(port), I(ports) or I(all_ports), the tool's default port
        (C($CORVANT_PORT), else the only port of its map).
    type: str
  ports:
    description:
      - Several lines, read at once.
    type: list
    elements: str
  all_ports:
    description:
      - Every port of the serial device map that opens now.
    type: bool
    default: false
  ids:
    description:
      - The Global IDs to ask, as C(1-9), C(2,5) or a list.
      - Each silent ID costs half a second.
    type: list
    elements: str
    default: ['1-9']
  dest:
    description:
      - Where to save the snapshot, a wall file for one line, a site file for
        several, on the host the task runs on; written as a whole or not at
        all.
      - Not written in check mode. Saving it does not make the task changed,
        as the sets themselves are untouched.
    type: path
  corvant:
    description:
      - The C(corvant) program, a path or a name looked up on PATH.
    type: str
    default: corvant
attributes:
  check_mode:
    description: Reads as outside check mode; I(dest) is not written.
    support: full
  diff_mode:
    description: Reads only; there is no difference to show.
    support: N/A
notes:
  - At most one of I(port), I(ports) and I(all_ports).
  - Register the result for later tasks (C(register)), and turn it into
    facts with M(ansible.builtin.set_fact) where host facts are wanted.
seealso:
  - module: corvant.display.wall
'''

EXAMPLES = r'''
- name: Read the lobby wall
  corvant.display.wall_info:
    port: rfc2217://ds-lobby.example.net:4001
    ids: 1-3
  register: lobby

- name: Say where set 2 is
  ansible.builtin.debug:
    msg: "{{ (lobby.lines[0].sets | selectattr('id', 'equalto', 2) | first).network.ip }}"

- name: Save the snapshot of every line of the site
  corvant.display.wall_info:
    ports: "{{ corvant_ports }}"
    dest: "records/{{ inventory_hostname }}-snapshot.json"
'''

RETURN = r'''
rc:
  description: >-
    The tool's exit status; 127 when the tool is missing, 126 when it
    cannot be run (a folder, not executable).
  returned: always
  type: int
  sample: 0
cmd:
  description: The command that ran.
  returned: always
  type: list
  elements: str
lines:
  description: One entry per line.
  returned: success
  type: list
  elements: dict
  contains:
    port:
      description: The line, as the tool names it.
      type: str
      sample: rfc2217://ds-lobby:4001
    answering:
      description: The Global IDs that answered and were read.
      type: list
      elements: int
      sample: [1, 2, 3]
    silent:
      description: The Global IDs that did not answer.
      type: list
      elements: int
      sample: [4, 5, 6, 7, 8, 9]
    sets:
      description: >-
        Each answering set as a wall file records it, C(id), C(version),
        C(mac), C(network) (C(ip), C(mask), C(gateway), C(dns0), C(dns1)) and
        C(boards) (C(board) with C(de) for boards 1-4, C(eq) for 5-8).
      type: list
      elements: dict
snapshot:
  description: The snapshot as the tool wrote it, a wall file (one line) or a site file.
  returned: success
  type: dict
dest:
  description: Where the snapshot was saved.
  returned: when I(dest) was given and written
  type: str
msg:
  description: What was read, in a line; on failure, the tool's message.
  returned: always
  type: str
  sample: 3 sets answer on 1 line
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvant.display.plugins.module_utils.corvant import (
    EXIT_OK, ids_text, line_options, lines_of, parse_ids, read_document, run_tool, tool_message, tool_path)

import json
import os

ARGUMENT_SPEC = dict(
    port=dict(type='str'),
    ports=dict(type='list', elements='str'),
    all_ports=dict(type='bool', default=False),
    ids=dict(type='list', elements='str', default=['1-9']),
    dest=dict(type='path'),
    corvant=dict(type='str', default='corvant'),
)


def tool_argv(corvant, params, ids, snapshot_path):
    return [corvant, '--json'] + line_options(params) + ['snapshot', snapshot_path,
                                                         '--ids', ids_text(ids)]


def info_result(doc, rc, stderr, snapshot):
    """The task's result from the tool's document, its exit status and the
    snapshot it wrote (a wall file for one line, a site file for several)."""
    result = dict(changed=False, rc=rc)
    if doc is None or rc != EXIT_OK or not isinstance(snapshot, dict):
        result.update(failed=True, msg=tool_message(doc, stderr))
        return result
    if isinstance(snapshot.get('lines'), list):
        walls = dict((line.get('port'), line.get('sets') or []) for line in snapshot['lines'])
    else:
        walls = {lines_of(doc)[0][0]: snapshot.get('sets') or []}
    lines = []
    for port, line in lines_of(doc):
        sets = walls.get(port, [])
        lines.append(dict(port=port, answering=[s['id'] for s in sets],
                          silent=line.get('silent') or [], sets=sets))
    count = sum(len(line['sets']) for line in lines)
    result.update(lines=lines, snapshot=snapshot,
                  msg='%d set%s answer%s on %d line%s' % (
                      count, '' if count == 1 else 's', 's' if count == 1 else '',
                      len(lines), '' if len(lines) == 1 else 's'))
    return result


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=[('port', 'ports', 'all_ports')],
        supports_check_mode=True,
    )
    try:
        ids = parse_ids(module.params['ids'])
    except ValueError as e:
        module.fail_json(msg=str(e))
    if not ids:
        module.fail_json(msg='ids: no Global ID given')
    dest = module.params['dest']
    # Found out now, not after the whole site has been read. Check mode
    # writes no dest, so its folder need not be there yet.
    if dest and not module.check_mode and not os.path.isdir(os.path.dirname(os.path.abspath(dest))):
        module.fail_json(msg='dest: there is no folder %s' % os.path.dirname(os.path.abspath(dest)))
    path = os.path.join(module.tmpdir, 'snapshot.json')
    argv = tool_argv(tool_path(module), module.params, ids, path)
    rc, out, err = run_tool(module, argv)
    snapshot = None
    if rc == EXIT_OK:
        try:
            with open(path) as f:
                snapshot = json.load(f)
        except (IOError, OSError, ValueError):
            pass
    result = info_result(read_document(out), rc, err, snapshot)
    result['msg'] = result['msg'].replace(path, dest or 'the snapshot')  # not the private file's name
    result['cmd'] = argv
    if result.pop('failed', False):
        module.fail_json(**result)
    if dest and not module.check_mode:
        module.atomic_move(path, dest)
        result['dest'] = dest
    module.exit_json(**result)


if __name__ == '__main__':
    main()
