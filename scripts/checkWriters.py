#!/usr/bin/env python3
"""Fails when a source of renderers/ or hostops/ writes a record field that
another file owns (the owners are in scripts/recordWriters.txt).

    checkWriters.py [ROOT [RULES]]   defaults: the tree of this script
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
rules = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'recordWriters.txt')

owners = {}  # record -> {field or '*': writer}
for line in open(rules):
    words = line.split()
    if not words or words[0].startswith('#'):
        continue
    record, fields, writer = words[0], words[1:-1], words[-1]
    for f in fields:
        owners.setdefault(record, {})[f] = writer

# record, field, an optional index, then an assignment, an increment or a decrement
writes = {r: re.compile(r'(?<![A-Za-z0-9_])' + re.escape(r) +
                        r'([A-Za-z_][A-Za-z0-9_]*)(\[[^]]*\])?\s*(=(?!=)|\+\+|--|[-+|&^]=)')
          for r in owners}
status = 0
for top in ('renderers', 'hostops'):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            for n, text in enumerate(open(path, errors='replace'), 1):
                for record, pattern in writes.items():
                    for m in pattern.finditer(text):
                        field = m.group(1)
                        want = owners[record].get(field, owners[record].get('*'))
                        if want is not None and rel != want:
                            print(f'{rel}:{n}: writes {record}{field}, which {want} owns')
                            status = 1
if status:
    print(f'Record owners are written in {rules}')
sys.exit(status)
