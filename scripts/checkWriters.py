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
# a pre-increment or pre-decrement: ++record.field
preIncs = {r: re.compile(r'(\+\+|--)\s*[A-Za-z0-9_.>()-]*(?<![A-Za-z0-9_])' + re.escape(r) +
                         r'([A-Za-z_][A-Za-z0-9_]*)')
           for r in owners}
# Of a sub-record (a line whose record is a member, "caps."), also the address
# of a field (an out argument, a pointer kept for writing): &path.record.field
subRecords = [r for r in owners if r.endswith('.') and r != 'VKRenderer.']
addresses = {r: re.compile(r'(?<!&)&(?!&)\s*[A-Za-z0-9_.>()-]*?(?<![A-Za-z0-9_])' +
                           re.escape(r) + r'([A-Za-z_][A-Za-z0-9_]*)')
             for r in subRecords}
# a sub-record ("caps." names the member caps) taken whole by address or by a
# reference that is not const: VKRDeviceCaps *c = &dev->caps, VKRDeviceCaps &c = dev->caps
wholes = {}
for r in subRecords:
    name = r[:-1]
    if '.' not in name:
        wholes[r] = re.compile(r'((?<!&)&(?!&)\s*[A-Za-z0-9_.>()-]*(?:->|\.)' + re.escape(name) +
                               r'|[A-Za-z_][A-Za-z0-9_]*\s*&\s*[A-Za-z_][A-Za-z0-9_]*\s*=\s*'
                               r'[A-Za-z0-9_.>()-]*(?:->|\.)' + re.escape(name) +
                               r')(?![A-Za-z0-9_]|\s*(?:\.|->|\[))')


# A record is written only where its header can be included: the top folder
# of its writers (hostops/ may not include renderers/, scripts/includeLayers.txt).
reaches = {r: {w.split('/')[0] for w in owners[r].values()} for r in owners}


def WholeWriter(record):
    """The one writer of every field of `record`, or None when they differ."""
    found = set(owners[record].values())
    return found.pop() if len(found) == 1 else None


def Report(rel, n, record, field, want):
    global status
    print(f'{rel}:{n}: writes {record}{field}, which {want} owns')
    status = 1

status = 0
for top in ('renderers', 'hostops'):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            for n, text in enumerate(open(path, errors='replace'), 1):
                # string literals and line comments are not code
                code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text).split('//')[0]
                for record in owners:
                    if top not in reaches[record]:
                        continue
                    found = [m.group(1) for m in writes[record].finditer(code)]
                    found += [m.group(2) for m in preIncs[record].finditer(code)]
                    if record in addresses and not code.lstrip().startswith('const '):
                        found += [m.group(1) for m in addresses[record].finditer(code)]
                    for field in found:
                        want = owners[record].get(field, owners[record].get('*'))
                        if want is not None and rel != want:
                            Report(rel, n, record, field, want)
                    if record in wholes and not code.lstrip().startswith('const '):
                        want = WholeWriter(record)
                        if wholes[record].search(code) and want is not None and rel != want:
                            Report(rel, n, record, '*', want)
if status:
    print(f'Record owners are written in {rules}')
sys.exit(status)
