#!/usr/bin/env python3
"""Fails when a source of renderers/ or hostops/ writes a record field that
another file owns (the owners are in scripts/recordWriters.txt).

A write is an assignment, an increment or a decrement of the field or of
anything inside it (an element, a member); binding a reference, or a
pointer taken with &, that is not const to the field (or to the whole
record) counts as a write too, since the alias can write. A writer ending
in "*" names every file whose path starts with the text before it.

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

# A record that starts like a name ("VKRenderer.") may not be the tail of a
# longer name; one that starts with "->" or "." follows any expression.
def lead(r):
    return r'(?<![A-Za-z0-9_])' if re.match(r'[A-Za-z_]', r) else ''

# record, field, the elements or members written inside it, then an
# assignment, an increment or a decrement
writes = {r: re.compile(lead(r) + r'(?:\+\+|--)?' + re.escape(r) +
                        r'([A-Za-z_][A-Za-z0-9_]*)(?:\[[^]]*\]|\.[A-Za-z_][A-Za-z0-9_]*)*'
                        r'\s*(=(?!=)|\+\+|--|[-+|&^]=)')
          for r in owners}
# an increment written before the field
preIncs = {r: re.compile(r'(?:\+\+|--)\s*' + lead(r) + r'[A-Za-z0-9_>.()\[\]-]*?' + re.escape(r) +
                         r'([A-Za-z_][A-Za-z0-9_]*)')
           for r in owners}
# a reference, or a pointer taken with &, bound to the field or to the whole record
aliases = {r: re.compile(r'(?:^|[;{(,]|\bfor\s*\()\s*([A-Za-z_][A-Za-z0-9_:<>\s]*?)\s*(&|\*+)\s*'
                         r'[A-Za-z_][A-Za-z0-9_]*\s*[=:]\s*(&?)[^;=]*?' + lead(r) +
                         re.escape(r.rstrip('.')) + r'(?![A-Za-z0-9_])(?:\.([A-Za-z_][A-Za-z0-9_]*))?')
           for r in owners if r.endswith('.')}


def owns(want, rel):
    return rel == want or (want.endswith('*') and rel.startswith(want[:-1]))


def found(record, field):
    return owners[record].get(field, owners[record].get('*'))
status = 0
for top in ('renderers', 'hostops'):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            for n, text in enumerate(open(path, errors='replace'), 1):
                for record in owners:
                    hits = [m.group(1) for m in writes[record].finditer(text)]
                    hits += [m.group(1) for m in preIncs[record].finditer(text)]
                    if record in aliases:
                        for m in aliases[record].finditer(text):
                            decl, kind, amp, field = m.groups()
                            if 'const' in decl.split() or (kind != '&' and not amp):
                                continue
                            hits.append(field or '*')
                    for field in dict.fromkeys(hits):
                        want = found(record, field)
                        if want is not None and not owns(want, rel):
                            print(f'{rel}:{n}: writes {record}{field}, which {want} owns')
                            status = 1
if status:
    print(f'Record owners are written in {rules}')
sys.exit(status)
