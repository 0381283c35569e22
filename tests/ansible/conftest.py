# The collection is imported from the source tree, as Ansible finds it with
# ANSIBLE_COLLECTIONS_PATH=ansible.
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'ansible'))
