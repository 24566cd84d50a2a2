#!/usr/bin/env python3
"""Moves the bodies of slice2cpp's inline proxy operations into the generated .cpp.

slice2cpp (C++11 mapping) defines every proxy operation inline in the header: the
synchronous call and the callback call each instantiate Ice's outgoing templates, so
every unit that includes a Slice header instantiates them again for every operation of
every proxy it sees, used or not (half the compile time of a typical client unit). Out
of line they are compiled once, in the Slice file's own unit. The future-returning
member templates stay inline: they are instantiated only where they are used.

usage: sliceoutline.py HEADER SOURCE   (both rewritten in place; run right after slice2cpp)
"""
import re
import sys

# Default arguments slice2cpp gives proxy operations; anything else is refused, so a new
# slice2cpp shape fails the build instead of compiling into something else.
DEFAULTS = re.compile(r"\s*=\s*(?:::Ice::noExplicitContext|nullptr)(?=\s*[,)])")
MARK = "// Proxy operations moved out of line by cmake/sliceoutline.py.\n"


def fail(path, line, why):
    sys.exit(f"{path}:{line}: sliceoutline: {why}")


def split_declaration(path, line, decl):
    """Returns (return type, name, parameter list) of a one-function declaration."""
    angle = 0
    for i, c in enumerate(decl):
        if c == "<":
            angle += 1
        elif c == ">":
            angle -= 1
        elif c == "(" and angle == 0:
            m = re.search(r"(\w+)\s*$", decl[:i])
            if not m:
                fail(path, line, "no function name before '('")
            if not decl.rstrip().endswith(")") and not decl.rstrip().endswith(") const"):
                fail(path, line, "declaration does not end with its parameter list")
            return decl[: m.start()].strip(), m.group(1), decl[i:].strip()
    fail(path, line, "no parameter list")


def outline(path_h, text):
    lines = text.split("\n")
    out = []
    moved = []  # (namespaces, class, return type, name, params, body lines)
    namespaces = []
    pending_namespace = None
    in_cpp11 = False
    cls = None
    i = 0
    while i < len(lines):
        l = lines[i]
        if l.startswith("#ifdef ICE_CPP11_MAPPING"):
            in_cpp11 = True
        elif l.startswith("#else // C++98 mapping"):
            in_cpp11 = False
        if cls is None:
            m = re.match(r"^namespace (\w+)$", l)
            if m:
                pending_namespace = m.group(1)
            elif l == "{" and pending_namespace:
                namespaces.append(pending_namespace)
                pending_namespace = None
            elif l == "}" and namespaces:
                namespaces.pop()
            # With --dll-export the class head carries the export macro: ICE_CLASS(MACRO).
            m = re.match(r"^class (?:ICE_CLASS\(\w+\) )?(\w+Prx) : public virtual ::Ice::Proxy<", l)
            if m and in_cpp11:
                cls = m.group(1)
            out.append(l)
            i += 1
            continue
        if l == "};":
            cls = None
            out.append(l)
            i += 1
            continue
        if l == "    {":
            # The declaration runs back to the blank line, comment or access label before it.
            j = len(out)
            while j > 0 and out[j - 1].strip() and not out[j - 1].lstrip().startswith(("//", "*", "/*")) \
                    and not out[j - 1].endswith(":"):
                j -= 1
            decl_lines = out[j:]
            decl = " ".join(s.strip() for s in decl_lines)
            k = i + 1
            while k < len(lines) and lines[k] != "    }":
                if lines[k] and not lines[k].startswith("        "):
                    fail(path_h, k + 1, "unexpected line in an operation body")
                k += 1
            if k == len(lines):
                fail(path_h, i + 1, "operation body without its end")
            body = lines[i + 1:k]
            if decl.startswith("template") or re.search(r"\b(static|virtual|friend|explicit)\b", decl) \
                    or not any("_makePromiseOutgoing" in b or "_makeLamdaOutgoing" in b for b in body):
                out.append(l)
                i += 1
                continue
            ret, name, params = split_declaration(path_h, i, decl)
            stripped = DEFAULTS.sub("", params)
            if "=" in stripped:
                fail(path_h, i + 1, f"unknown default argument in {name}{params}")
            if not ret:
                fail(path_h, i + 1, f"{name} has no return type")
            out[-1] = out[-1] + ";"
            moved.append((list(namespaces), cls, ret, name, stripped, body))
            i = k + 1
            continue
        out.append(l)
        i += 1
    return "\n".join(out), moved


def definitions(moved):
    text = ["", "#ifdef ICE_CPP11_MAPPING", MARK.rstrip()]
    for namespaces, cls, ret, name, params, body in moved:
        qualified = "::".join(namespaces + [cls])
        text.append(f"auto {qualified}::{name}{params} -> {ret}")
        text.append("{")
        text.extend(b[4:] for b in body)
        text.append("}")
        text.append("")
    text.append("#endif")
    return "\n".join(text) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path_h, path_cpp = sys.argv[1], sys.argv[2]
    with open(path_h) as f:
        header = f.read()
    with open(path_cpp) as f:
        source = f.read()
    if MARK in source:
        return  # already done (slice2cpp did not run again)
    header, moved = outline(path_h, header)
    if not moved:
        return
    with open(path_h, "w") as f:
        f.write(header)
    with open(path_cpp, "w") as f:
        f.write(source + definitions(moved))


if __name__ == "__main__":
    main()
