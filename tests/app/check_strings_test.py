#!/usr/bin/python3
# scripts/check-strings over small trees of its own: a table that has every key once passes; a key
# defined twice, or a key of the C++ or the QML missing from the table, fails naming it.
# check_strings_test.py <scripts/check-strings>
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
CPP = 'QString a() { return LocalizedString("Cpp"); }\n'
QML = 'Label { text: Strings.text("Qml") }\n'

CASES = [
    # name, table, exit status, text the output must hold
    ('every key once', '"Cpp" = "c";\n"Qml" = "q";\n', 0, ''),
    ('a key defined twice', '"Cpp" = "c";\n"Qml" = "q";\n"Cpp" = "Transfer %@";\n', 1,
     '"Cpp" is defined twice in src/app/bundle/Localizable.strings, lines 1 and 3'),
    ('a key of the C++ missing', '"Qml" = "q";\n', 1, '"Cpp" (src/a.cpp:1) is not in'),
    ('a key of the QML missing', '"Cpp" = "c";\n', 1, '"Qml" (src/app/qml/A.qml:1) is not in'),
]

failed = 0
for name, table, status, text in CASES:
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'src', 'app', 'bundle'))
        os.makedirs(os.path.join(root, 'src', 'app', 'qml'))
        for path, content in (('src/a.cpp', CPP), ('src/app/qml/A.qml', QML),
                              ('src/app/bundle/Localizable.strings', table)):
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(content)
        run = subprocess.run([CHECK, root], capture_output=True, text=True)
        if run.returncode != status or text not in run.stdout:
            print('FAILED: %s: exit %d, output:\n%s' % (name, run.returncode, run.stdout))
            failed = 1
sys.exit(failed)
