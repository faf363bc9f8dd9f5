#!/usr/bin/env python3
"""Prints the tree of an XML file the way the XML document model keeps it, read with Python's own
parser: expanded names, attributes in document order, and either the value (the last text of an
element once trimmed) or the children."""
import sys
import xml.etree.ElementTree as ET


def trim(text):
    # Leading runs one character kind after the other, then trailing runs.
    for c in "\r\n\t ":
        text = text.lstrip(c)
    for c in " \t\r\n":
        text = text.rstrip(c)
    return text


def expanded(name):
    return name if name.startswith("{") else "{}" + name


def tree_text(element):
    out = expanded(element.tag)
    for key, value in element.attrib.items():
        out += " %s=\"%s\"" % (expanded(key), value)
    children = list(element)
    # Text before a child is dropped; the text after the last child (or the only text) becomes the
    # value when anything is left after trimming, and then the children go.
    last = children[-1].tail if children else element.text
    last = trim(last or "")
    if last:
        return out + " = \"%s\"" % last
    if children:
        out += " (" + " ".join(tree_text(child) for child in children) + ")"
    return out


root = ET.parse(sys.argv[1]).getroot()
sys.stdout.buffer.write(tree_text(root).encode("utf-8"))
