#!/usr/bin/env python3
"""Fails when a source of renderers/ or hostops/ writes a record field that
another file owns (the owners are in scripts/recordWriters.txt).

A write is an assignment, an increment or a decrement of the field or of
anything inside it (an element, a member); binding a reference, or a
pointer taken with &, that is not const to the field (or to the whole
record) counts as a write too, since the alias can write, and so does the
address of a field passed as a call argument (the out-argument form:
"SVGASlab_Alloc(&VKRenderer.queryIds)"), unless the callee is named on a
"const-args" line of the rules: a function that takes every pointer
argument as a pointer to const, so only reads. A writer ending in "*" names
every file whose path starts with the text before it. Comments and the text
of string and character literals are not code and are skipped.

    checkWriters.py [ROOT [RULES]]   defaults: the tree of this script
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
rules = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'recordWriters.txt')

owners = {}  # record -> {field or '*': writer}
constArgs = set()  # callees that take every pointer argument as const
for line in open(rules):
    words = line.split()
    if not words or words[0].startswith('#'):
        continue
    if words[0] == 'const-args':
        constArgs.update(words[1:])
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
# the address of the field (or of an element or member inside it) as a whole
# argument: after "(" or "," (or as an arm of "?:"), before "," or ")" (or
# the ":"); a cast in front of the "&" hides nothing. The address of a whole
# record counts for a record reached by its name ("&VKRenderer") only: a
# sub-record's name ("->caps") is also a field of other structs.
IDENT = r'[A-Za-z_][A-Za-z0-9_]*'
addressArgs = {r: re.compile(r'(?:[(,?]|(?<!:):(?!:))\s*(?:\([^()]*\)\s*)?(&)\s*'
                             r'(?:[A-Za-z0-9_.]|->|\[[^][;]*\])*?' + lead(r) + r'(?:' + re.escape(r) +
                             r'(' + IDENT + r')(?:\[[^][;]*\]|\.' + IDENT + r')*' +
                             (r'|' + re.escape(r.rstrip('.')) if re.match(r'[A-Za-z_].*\.$', r) else '') +
                             r')'
                             r'(?=\s*(?:[,)]|(?<!:):(?!:)))')
               for r in owners}
callee = re.compile(r'((?:' + IDENT + r'\s*(?:::|\.|->)\s*)*' + IDENT + r')\s*(?:<[^<>;(){}]*>)?\s*$')
NOT_CALLS = {'if', 'while', 'for', 'switch', 'return', 'sizeof', 'alignof', 'decltype'}


def Blank(text):
    """The text with comments and the insides of literals turned to spaces,
    newlines kept, so offsets and line numbers stay."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i) or text.startswith('/*', i):
            end = text.find('\n', i) if c == '/' and text[i + 1] == '/' else text.find('*/', i + 2)
            end = n if end < 0 else end + (0 if text[i + 1] == '/' else 2)
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + re.sub(r'[^\n]', ' ', text[i + 1:j]) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def Callee(text, at):
    """The function whose argument list holds offset at, or None when it is
    not a call's (a brace list, a statement, a bracketed expression)."""
    depth = 0
    for i in range(at - 1, -1, -1):
        c = text[i]
        if c in ')]':
            depth += 1
        elif c in '([':
            if depth == 0:
                if c == '[':
                    return None
                m = callee.search(text, 0, i)
                name = m and re.sub(r'\s+', '', m.group(1))
                return None if not name or name in NOT_CALLS else name
            depth -= 1
        elif c in ';{}' and depth == 0:
            return None
    return None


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
            code = Blank(open(path, errors='replace').read())
            lines = code.split('\n')
            for record in owners:
                for m in addressArgs[record].finditer(code):
                    field = m.group(2) or '*'
                    name = Callee(code, m.start() + 1)
                    if name is None or name in constArgs:
                        continue
                    want = found(record, field)
                    if want is not None and not owns(want, rel):
                        n = code.count('\n', 0, m.start(1)) + 1
                        print(f'{rel}:{n}: writes {record}{field}, which {want} owns '
                              f'(its address goes to {name})')
                        status = 1
            for n, text in enumerate(lines, 1):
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
