#!/usr/bin/python3
# scripts/check-format over small trees of its own under the tree's real .clang-format: formatted
# files pass; an unformatted line fails naming its file and line, unless it is in the codec
# reference code; --fix formats it so that the check passes.
# check_format_test.py <scripts/check-format> <.clang-format>
import os
import subprocess
import sys
import tempfile

CHECK, STYLE = sys.argv[1], sys.argv[2]
GOOD = 'int Add(int a, int b)\n{\n    return a + b;\n}\n'
BAD = 'int Add(int a, int b)\n{\n  return a+b;\n}\n'

CASES = [
    # name, files, exit status, text the output must hold
    ('formatted files', {'src/a.cpp': GOOD, 'tests/b.h': GOOD}, 0, ''),
    ('an unformatted line', {'src/a.cpp': GOOD, 'tests/x/b.h': BAD}, 1, 'tests/x/b.h:3:'),
    ('an unformatted benchmark', {'bench/c.cpp': BAD}, 1, 'bench/c.cpp:3:'),
    ('the codec reference code', {'src/voice_engine/codecs/g711/g711.c': BAD}, 0, ''),
]

failed = 0
for name, files, status, text in CASES:
    with tempfile.TemporaryDirectory() as root:
        files = dict(files, **{'.clang-format': open(STYLE).read()})
        for path, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(content)
        run = subprocess.run([CHECK, root], capture_output=True, text=True)
        if run.returncode != status or text not in run.stdout:
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout + run.stderr))
            failed = 1
        if status:
            subprocess.run([CHECK, '--fix', root], check=True)
            run = subprocess.run([CHECK, root], capture_output=True, text=True)
            if run.returncode != 0:
                print('FAILED: %s after --fix: exit %d, output:\n%s' % (name, run.returncode, run.stdout))
                failed = 1
sys.exit(failed)
