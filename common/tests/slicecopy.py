"""Copies of the project's Slice files for a peer that has no Qt mapping.

The C++ side maps ["cpp:type:QString"] string to a QString that travels as UTF-16 code
units (sequence<short>) and Rimefold::Uuid to 16 raw bytes. A stock Ice peer reads those
wire forms only if its Slice says so; this module rewrites the files accordingly, so
that the copies follow the real files instead of being kept by hand:

  * a QString-mapped string becomes Rimefold::QStr, a sequence<short>;
  * a sequence or dictionary whose cpp:type names QString gets QStr elements;
  * a dictionary keyed by QStr (not a legal Slice key) becomes a sequence of key/value
    structs, which has the same wire form;
  * Rimefold::Uuid becomes a struct of int, short, short, long: the same 16 bytes;
  * string defaults of QStr members go (defaults never travel).
"""

import os
import re

QSTR = "::Rimefold::QStr"

_METADATA = r'\[(?!\[)[^\[\]]*\]'
_QSTRING_STRING = re.compile(
    r'(' + _METADATA + r')(\s*(?:optional\(\d+\)\s*)?)string\b')
_QSTRING_CONTAINER = re.compile(
    r'(' + _METADATA + r'\s*)(sequence|dictionary)<([^>]*)>')
_QSTR_KEYED_DICTIONARY = re.compile(
    r'dictionary<\s*' + re.escape(QSTR) + r'\s*,\s*([^>]+?)\s*>\s*(\w+)\s*;')


def _has_exact_qstring(metadata):
    return '"cpp:type:QString"' in metadata


def _mentions_qstring(metadata):
    return re.search(r'"cpp:type:[^"]*QString[^"]*"', metadata) is not None


def transform(text, drop_members=()):
    """Returns the peer's copy of one Slice file's text."""

    def qstring_string(m):
        if not _has_exact_qstring(m.group(1)):
            return m.group(0)
        return m.group(1) + m.group(2) + QSTR

    text = _QSTRING_STRING.sub(qstring_string, text)
    # A sequence takes no default; defaults never travel anyway.
    text = re.sub(re.escape(QSTR) + r'(\s+\w+)\s*=\s*"(?:[^"\\]|\\.)*"', QSTR + r'\1', text)

    def qstring_container(m):
        if not _mentions_qstring(m.group(1)):
            return m.group(0)
        args = re.sub(r'\bstring\b', QSTR, m.group(3))
        return '%s%s<%s>' % (m.group(1), m.group(2), args)

    text = _QSTRING_CONTAINER.sub(qstring_container, text)

    def pair_sequence(m):
        value, name = m.group(1), m.group(2)
        return ('struct %sKV { %s key; %s value; }\n    sequence<%sKV> %s;'
                % (name, QSTR, value, name, name))

    text = _QSTR_KEYED_DICTIONARY.sub(pair_sequence, text)

    text = re.sub(r'\["cpp:type:QUuid"\]\s*sequence<byte>\s+Uuid\s*;',
                  'struct Uuid { int data1; short data2; short data3; long data4; }\n'
                  '    sequence<short> QStr;', text)

    for member in drop_members:
        text = re.sub(r'^[^\n;]*\b' + re.escape(member) + r'\s*;[^\n]*\n', '', text,
                      flags=re.M)
    return text


def copy_tree(source_root, target_root, folders, drop_members=None):
    """Writes the copies of every .ice file under `folders` (recursively) under `target_root`.

    drop_members maps a file path relative to the root to member names to leave out,
    which makes the copy a peer that does not know those (optional) members.
    """
    drop_members = drop_members or {}
    for folder in folders:
        for src, _dirs, names in sorted(os.walk(os.path.join(source_root, folder))):
            sub = os.path.relpath(src, source_root)
            dst = os.path.join(target_root, sub)
            os.makedirs(dst, exist_ok=True)
            for name in sorted(names):
                if not name.endswith('.ice'):
                    continue
                rel = os.path.join(sub, name)
                with open(os.path.join(src, name), encoding='utf-8') as f:
                    text = f.read()
                with open(os.path.join(dst, name), 'w', encoding='utf-8') as f:
                    f.write(transform(text, drop_members.get(rel, ())))
