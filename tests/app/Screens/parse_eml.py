#!/usr/bin/python3
# Parses messages with Python's email package and prints what the support e-mail test checks:
# for each message, its type, whether it has a Cc, its subject, each part's type and file name,
# and every secret (one a line in the first argument's file) that a decoded part still holds.
# parse_eml.py secrets.txt message.eml...
import email
import email.policy
import sys

with open(sys.argv[1]) as f:
    secrets = [line.rstrip('\n') for line in f if line.strip()]
for path in sys.argv[2:]:
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    print('message')
    print('type', message.get_content_type())
    print('cc', 'yes' if message['Cc'] is not None else 'no')
    print('subject', message['Subject'])
    for part in message.iter_parts():
        text = part.get_content()
        print('part', part.get_content_type(), part.get_filename() or '-')
        for secret in secrets:
            if secret in text:
                print('secret', secret, 'in', part.get_filename() or 'body')
