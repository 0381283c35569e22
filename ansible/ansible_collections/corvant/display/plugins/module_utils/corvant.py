# -*- coding: utf-8 -*-
# Copyright: 2024 The Corvant Master developers
"""Running the corvant tool and reading its JSON, for the collection's modules.

The modules hold no protocol: every frame is built, sent, checked and read
back by the tool. What is here turns options into its command line and its
document (docs/cli.md, "The JSON of diff and apply") into a task's result.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import json
import os

# The tool's exit codes that the modules tell apart (docs/cli.md).
EXIT_OK = 0
EXIT_MISMATCH = 8

# The modules' own, for a tool that could not be run at all: outside the
# tool's codes (0-10, 130), as a shell says them.
RC_TOOL_MISSING = 127
RC_TOOL_NOT_RUNNABLE = 126

WALL_FORMAT = 'corvant-wall/1'


def line_options(params):
    """The options naming the lines, as the tool takes them."""
    argv = []
    if params.get('all_ports'):
        argv.append('--all-ports')
    for port in ([params['port']] if params.get('port') else []) + list(params.get('ports') or []):
        argv += ['--port', port]
    return argv


def tool_path(module):
    """The tool: a path as given, else found on PATH; a name not on PATH
    fails the task as a missing tool."""
    name = module.params['corvant']
    if os.path.sep in name:
        return name
    path = module.get_bin_path(name)
    if not path:
        module.fail_json(msg='the corvant tool is missing: %s is not on PATH' % name,
                         rc=RC_TOOL_MISSING)
    return path


def run_tool(module, argv):
    """Runs the tool: (rc, stdout, stderr). A tool that is not there, or is
    no program (a folder, a file without execute permission), fails the
    task saying so, with an rc of the module's own, never one the tool
    itself gives."""
    try:
        rc, out, err = module.run_command(argv, handle_exceptions=False)
    except OSError as e:
        missing = e.errno == errno.ENOENT
        module.fail_json(msg='the corvant tool %s: %s (%s)' % (
            'is missing' if missing else 'cannot be run', argv[0], e.strerror),
            rc=RC_TOOL_MISSING if missing else RC_TOOL_NOT_RUNNABLE, cmd=argv)
    pass_warnings(module, err)
    return rc, out, err


def pass_warnings(module, stderr):
    """The tool's warnings (a TLS line that checks nothing, with insecure)
    as the task's own, so that a play shows them on every run."""
    said = module.__dict__.setdefault('_corvant_warned', set())  # once per task, however many runs
    for line in (stderr or '').splitlines():
        text = line[len('corvant: warning: '):]
        if line.startswith('corvant: warning: ') and text not in said:
            said.add(text)
            module.warn(text)


def parse_ids(items):
    """IDs from '1-3', '7' and the like, as the tool's --ids takes them.

    Returns a set of ints, or raises ValueError naming the bad item."""
    ids = set()
    for item in items or []:
        for part in str(item).split(','):
            part = part.strip()
            first, sep, last = part.partition('-')
            try:
                low = int(first)
                high = int(last) if sep else low
            except ValueError:
                raise ValueError("ids: '%s' is not a Global ID or a range like 1-9" % part)
            if not 1 <= low <= high <= 9:
                raise ValueError("ids: '%s' is not within 1-9" % part)
            ids.update(range(low, high + 1))
    return ids


def ids_text(ids):
    return ','.join(str(i) for i in sorted(ids))


def wall_document(sets):
    """A wall file holding the sets given inline."""
    return {'format': WALL_FORMAT, 'note': 'written by corvant.display.wall', 'sets': sets}


def only_ids(document, ids):
    """The wall or site document with only the sets whose ID is in `ids`.

    Anything that is not shaped like either is returned as it is: the tool
    refuses it with its own words."""
    if not isinstance(document, dict):
        return document
    kept = dict(document)
    if isinstance(document.get('sets'), list):
        kept['sets'] = [s for s in document['sets'] if isinstance(s, dict) and s.get('id') in ids]
    if isinstance(document.get('lines'), list):
        kept['lines'] = []
        for line in document['lines']:
            if isinstance(line, dict) and isinstance(line.get('sets'), list):
                line = dict(line, sets=[s for s in line['sets'] if isinstance(s, dict) and s.get('id') in ids])
            kept['lines'].append(line)
    return kept


def count_sets(document):
    if not isinstance(document, dict):
        return None
    if isinstance(document.get('lines'), list):
        return sum(len(line.get('sets') or []) for line in document['lines'] if isinstance(line, dict))
    return len(document.get('sets') or [])


def read_document(stdout):
    """The tool's one JSON document, or None when it printed none."""
    try:
        doc = json.loads(stdout)
    except ValueError:
        return None
    return doc if isinstance(doc, dict) else None


def lines_of(doc):
    """(port, the line's document) for each line, one line or several."""
    if isinstance(doc.get('lines'), list):
        return [(line.get('port', ''), line) for line in doc['lines']]
    return [(doc.get('port', ''), doc)]


def tool_message(doc, stderr):
    """The tool's own words for a failed run: its error, each line's error,
    and each set's failure, prefixed with the port when there are several."""
    if doc is None:
        return stderr.strip() or 'corvant printed no JSON document'
    several = isinstance(doc.get('lines'), list)
    parts = []
    if doc.get('error'):
        parts.append(doc['error'])
    for port, line in lines_of(doc):
        where = port + ': ' if several else ''
        if line is not doc and line.get('error'):
            parts.append(where + line['error'])
        for problem in line.get('problems') or []:
            parts.append(where + problem)
        for failure in line.get('failures') or []:
            parts.append(where + failure)
        for s in line.get('sets') or []:
            if isinstance(s, dict) and s.get('failure'):
                parts.append('%sID %s %s: %s' % (where, s.get('id'), s.get('result'), s['failure']))
    if not parts and stderr.strip():
        parts.append(stderr.strip())
    return '; '.join(parts) or 'corvant exited %s' % doc.get('exit')
