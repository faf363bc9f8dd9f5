#!/usr/bin/env python3
"""Reads an rtpdump file ("#!rtpplay1.0 address/port" line, 16-byte file header, then records
of length, packet length (0 for RTCP) and milliseconds since the start, each followed by the
packet) and checks that it walks cleanly: every record's lengths agree and the last one ends at
the end of the file.

    rtpdump_reader.py DUMP RTP_TEXT RTCP_TEXT

writes the RTP and the RTCP packets as text2pcap input (each packet preceded by its time of day
from the record's offset, for `text2pcap -t "%H:%M:%S."`), prints "records N rtp R rtcp C" and
exits 0; a file that does not walk cleanly prints the reason and exits 1.
"""
import struct
import sys

FILE_HEADER = 16
RECORD_HEADER = 8


def walk(data):
    line_end = data.find(b"\n")
    if not data.startswith(b"#!rtpplay1.0 ") or line_end < 0:
        raise ValueError("no #!rtpplay1.0 line")
    pos = line_end + 1 + FILE_HEADER
    if pos > len(data):
        raise ValueError("file header cut short")
    records = []
    while pos < len(data):
        if pos + RECORD_HEADER > len(data):
            raise ValueError("record header cut short at %d" % pos)
        length, plen, offset = struct.unpack(">HHI", data[pos:pos + RECORD_HEADER])
        if length < RECORD_HEADER or pos + length > len(data):
            raise ValueError("record length %d at %d runs past the file" % (length, pos))
        packet = data[pos + RECORD_HEADER:pos + length]
        if plen not in (0, len(packet)):
            raise ValueError("packet length %d at %d is not the record's %d" % (plen, pos, len(packet)))
        records.append((plen == 0, offset, packet))
        pos += length
    return records


def text2pcap_lines(offset_ms, packet):
    seconds, ms = divmod(offset_ms, 1000)
    lines = ["%02d:%02d:%02d.%03d" % (seconds // 3600 % 24, seconds // 60 % 60, seconds % 60, ms)]
    for start in range(0, len(packet), 16):
        chunk = packet[start:start + 16]
        lines.append("%06x  %s" % (start, " ".join("%02x" % b for b in chunk)))
    return lines


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    with open(argv[1], "rb") as dump:
        data = dump.read()
    try:
        records = walk(data)
    except ValueError as error:
        print("bad dump: %s" % error)
        return 1
    counts = {False: 0, True: 0}
    texts = {False: [], True: []}
    for is_rtcp, offset, packet in records:
        counts[is_rtcp] += 1
        texts[is_rtcp].extend(text2pcap_lines(offset, packet))
    for is_rtcp, path in ((False, argv[2]), (True, argv[3])):
        with open(path, "w") as out:
            out.write("\n".join(texts[is_rtcp]) + "\n")
    print("records %d rtp %d rtcp %d" % (len(records), counts[False], counts[True]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
