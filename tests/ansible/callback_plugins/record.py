# A callback for the tests: every task result and the run's totals, as one
# JSON document in the file CORVANT_RECORD names. (ansible-core 2.14 has no
# json callback of its own; that one lives in ansible.posix.)
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: record
    type: aggregate
    short_description: every task result as JSON, for the tests
    description: Writes each result and the totals to the file CORVANT_RECORD names.
    requirements:
      - enable in configuration
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'record'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def _keep(self, status, result):
        self.results.append(dict(task=result._task.get_name(), host=result._host.get_name(),
                                 status=status, result=result._result))

    def v2_runner_on_ok(self, result):
        self._keep('ok', result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._keep('failed', result)

    def v2_runner_on_skipped(self, result):
        self._keep('skipped', result)

    def v2_playbook_on_stats(self, stats):
        totals = dict((h, stats.summarize(h)) for h in sorted(stats.processed))
        with open(os.environ['CORVANT_RECORD'], 'w') as f:
            json.dump(dict(results=self.results, stats=totals), f, default=str)
