#!/usr/bin/env python3
"""Fails when a source of renderers/ or hostops/ is over 1,500 lines, or
when a function of a source outside tests/ is over 200 lines (its last line
minus its first, as ctags counts them) without a comment right above it
with a paragraph that starts "Long on purpose" and says why.

    checkSizes.py [ROOT]   default: the tree of this script

The sources are the C and C++ files git tracks (and the untracked ones it
does not ignore); outside a git checkout, every such file below ROOT but
the build folders.
"""
import os
import re
import shutil
import subprocess
import sys

MAX_FILE_LINES = 1500
MAX_FUNCTION_LINES = 200
SIZED_FOLDERS = ('renderers/', 'hostops/')
SOURCE_ENDINGS = ('.c', '.cc', '.cpp', '.h', '.hpp')
REASON = 'Long on purpose'

# Files over the line limit while their split is under way, each with the
# branch that splits it; an entry goes once main has the split.
FILE_EXCEPTIONS = {
}

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here))


def source_files():
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others',
                              '--exclude-standard'], capture_output=True, text=True, check=True)
        names = out.stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    names = [n for n in names if n.endswith(SOURCE_ENDINGS) and
             not n.startswith('tests/') and os.path.isfile(os.path.join(root, n))]
    return sorted(set(names))


def functions(names):
    """(file, name, first line, last line) of every function ctags finds."""
    ctags = shutil.which('ctags')
    if ctags is None:
        sys.exit('checkSizes: ctags is not installed (the package universal-ctags; '
                 'scripts/setup.sh installs it)')
    version = subprocess.run([ctags, '--version'], capture_output=True, text=True).stdout
    if 'Universal Ctags' not in version:
        sys.exit('checkSizes: ' + ctags + ' is not Universal Ctags, which the end lines need')
    out = subprocess.run([ctags, '--c++-kinds=f', '--c-kinds=f', '--fields=+ne',
                          '--excmd=number', '--sort=no', '-L', '-', '-o', '-'],
                         input='\n'.join(names) + '\n', capture_output=True, text=True,
                         cwd=root)
    if out.returncode != 0:
        sys.exit('checkSizes: ctags failed: ' + out.stderr.strip())
    found = []
    for line in out.stdout.splitlines():
        if line.startswith('!_TAG_'):
            continue
        cols = line.split('\t')
        fields = dict(c.split(':', 1) for c in cols[3:] if ':' in c)
        if len(cols) < 3 or 'line' not in fields or 'end' not in fields:
            continue
        if cols[0].startswith('__anon'):
            continue   # a lambda: it counts within its function
        found.append((cols[1], cols[0], int(fields['line']), int(fields['end'])))
    return found


def has_reason(lines, first):
    """The comment right above the function (past its return type) gives a reason."""
    i = first - 2   # index of the line above the name's line
    # The declaration may begin up to a few lines above the name.
    for _ in range(4):
        if i < 0:
            return False
        text = lines[i].strip()
        if text == '' or text.endswith(('}', ';', '{')) or text.startswith('#'):
            return False
        if text.endswith('*/') or text.startswith('//'):
            break
        i -= 1
    else:
        return False
    comment = []
    if lines[i].strip().startswith('//'):
        while i >= 0 and lines[i].strip().startswith('//'):
            comment.append(lines[i].strip()[2:])
            i -= 1
    else:
        while i >= 0:
            comment.append(lines[i])
            if '/*' in lines[i]:
                break
            i -= 1
    for text in comment:
        text = re.sub(r'^\s*(/\*+|\*+)?\s*', '', text)
        if text.startswith(REASON):
            return True
    return False


status = 0
names = source_files()
for name in names:
    if not name.startswith(SIZED_FOLDERS):
        continue
    with open(os.path.join(root, name), errors='replace') as f:
        count = sum(1 for _ in f)
    if count > MAX_FILE_LINES:
        if name in FILE_EXCEPTIONS:
            print(f'{name}: {count} lines, over {MAX_FILE_LINES} until {FILE_EXCEPTIONS[name]}')
            continue
        print(f'{name}: {count} lines, over {MAX_FILE_LINES}: split it along its concerns')
        status = 1
    elif name in FILE_EXCEPTIONS:
        print(f'{name}: {count} lines now: its entry in FILE_EXCEPTIONS can go')

texts = {}
for name, function, first, last in functions(names):
    if last - first <= MAX_FUNCTION_LINES:
        continue
    if name not in texts:
        with open(os.path.join(root, name), errors='replace') as f:
            texts[name] = f.read().split('\n')
    if not has_reason(texts[name], first):
        print(f'{name}:{first}: {function} is {last - first} lines, over {MAX_FUNCTION_LINES}: '
              f'split it into its steps, or say above it why not ("{REASON}: ...")')
        status = 1
sys.exit(status)
