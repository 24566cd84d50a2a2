#!/usr/bin/env python3
"""Generates the Qt side of a Slice file: signal proxies, servant bases, call wrappers.

    rimefoldgen.py --slice2cpp PATH --moc PATH --source-root DIR --output-dir DIR
                   --include-dir REL [--depfile FILE] [--dll-export MACRO --export-header H]
                   [-I DIR ...] FILE.ice

For dir/name.ice it writes, into the output directory:
    nameProxies.h   client Qt proxies Proxy<Interface> with their *Async/*Sync wrappers;
                    forward declarations only, no Slice header
    nameServants.h  servant bases _<Module>_<Interface> (includes the Slice header)
    nameMetaTypes.h Q_DECLARE_METATYPE of the file's structs, enums and classes
    nameOperations.h the proxies' wrappers as X-macros, for tables over every wrapper
    nameQt.cpp      everything defined, with the moc output of both headers
Interfaces that derive from Rimefold::SignalEmitter get a proxy and a servant base; their
pushed signals come from the interface metadata "rimefold:signal:<normalized signature>".
With --dll-export the proxies and servant bases carry MACRO (defined by the header H,
included as "H"), as slice2cpp's --dll-export does for the Slice classes, so that a library
built with hidden symbols exports them.
See tools/README.md. Standard library only; output is byte-for-byte deterministic.
"""

import argparse
import os
import re
import subprocess
import sys


class GenError(Exception):
    pass


# --------------------------------------------------------------------------- lexer

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\])*")
  | (?P<open2>\[\[)
  | (?P<close2>\]\])
  | (?P<scope>::)
  | (?P<number>[0-9][0-9a-fA-FxX.]*(?:[eE][+-]?[0-9]+)?[fFlLuU]*)
  | (?P<ident>\\?[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[\[\]{}()<>,;=*:+-])
""", re.VERBOSE | re.DOTALL)


class Token:
    __slots__ = ("kind", "text", "file", "line")

    def __init__(self, kind, text, file, line):
        self.kind = kind
        self.text = text
        self.file = file
        self.line = line

    def where(self):
        return "%s:%d" % (self.file, self.line)


LINE_RE = re.compile(r'^\s*#\s*line\s+(\d+)\s+"(.*)"\s*$')


def tokenize(preprocessed):
    """Splits slice2cpp -E output into tokens that remember their file and line."""
    tokens = []
    includes = []          # (includer, included) pairs in order of appearance
    stack = []
    current, line = None, 1
    chunks = []            # (text, file, first line)
    buf, buf_file, buf_line = [], None, 1
    for raw in preprocessed.split("\n"):
        m = LINE_RE.match(raw)
        if m:
            if buf:
                chunks.append(("\n".join(buf), buf_file, buf_line))
                buf = []
            number, path = int(m.group(1)), os.path.normpath(m.group(2))
            if path != current:
                if path in stack:
                    while stack and stack[-1] != path:
                        stack.pop()
                else:
                    if current is not None and number == 1:
                        includes.append((current, path))
                    stack.append(path)
            current, line = path, number
            buf_file, buf_line = current, line
            continue
        if raw.lstrip().startswith("#"):
            raw = ""       # #pragma and the like
        if not buf:
            buf_file, buf_line = current, line
        buf.append(raw)
        line += 1
    if buf:
        chunks.append(("\n".join(buf), buf_file, buf_line))

    for text, file, first in chunks:
        pos = 0
        ln = first
        while pos < len(text):
            m = TOKEN_RE.match(text, pos)
            if not m:
                raise GenError("%s:%d: unexpected character %r" % (file, ln, text[pos]))
            kind = m.lastgroup
            value = m.group(kind)
            if kind not in ("ws", "comment"):
                tokens.append(Token(kind, value, file, ln))
            ln += value.count("\n")
            pos = m.end()
    return tokens, includes


# --------------------------------------------------------------------------- model

BUILTINS = {"bool", "byte", "short", "int", "long", "float", "double", "string",
            "Object", "Value", "LocalObject"}


class TypeRef:
    """A use of a type: a builtin or a (scope-relative) name, maybe a proxy."""

    def __init__(self, name, proxy, scope, token):
        self.name = name
        self.proxy = proxy
        self.scope = scope
        self.token = token

    def __repr__(self):
        return self.name + ("*" if self.proxy else "")


class Entity:
    def __init__(self, kind, name, scope, file, token, metadata):
        self.kind = kind               # module struct class interface exception enum sequence dictionary const
        self.name = name
        self.scope = scope             # "::A::B" of the enclosing module
        self.file = file
        self.token = token
        self.metadata = metadata
        self.defined = True
        self.local = False
        # kind specific
        self.members = []              # (metadata, optional_tag, TypeRef, name)
        self.bases = []                # TypeRef
        self.operations = []
        self.enumerators = []
        self.elem = None               # (metadata, TypeRef) for sequences
        self.key = None
        self.value = None

    @property
    def scoped(self):
        return self.scope + "::" + self.name

    @property
    def module_path(self):
        return [p for p in self.scope.split("::") if p]


class Operation:
    def __init__(self, name, metadata, ret, ret_md, ret_tag, params, token):
        self.name = name
        self.metadata = metadata
        self.ret = ret                 # TypeRef or None for void
        self.ret_md = ret_md
        self.ret_tag = ret_tag
        self.params = params           # list of Param
        self.token = token


class Param:
    def __init__(self, name, metadata, out, tag, type_ref):
        self.name = name
        self.metadata = metadata
        self.out = out
        self.tag = tag
        self.type = type_ref


# --------------------------------------------------------------------------- parser

class Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0
        self.entities = {}             # scoped name -> Entity
        self.order = []                # entities in declaration order (definitions)

    # -- token helpers
    def peek(self, k=0):
        j = self.i + k
        return self.t[j] if j < len(self.t) else None

    def at(self, text, k=0):
        tok = self.peek(k)
        return tok is not None and tok.text == text

    def next(self):
        tok = self.peek()
        if tok is None:
            raise GenError("unexpected end of Slice input")
        self.i += 1
        return tok

    def expect(self, text):
        tok = self.next()
        if tok.text != text:
            raise GenError("%s: expected '%s', found '%s'" % (tok.where(), text, tok.text))
        return tok

    def ident(self):
        tok = self.next()
        if tok.kind != "ident":
            raise GenError("%s: expected an identifier, found '%s'" % (tok.where(), tok.text))
        return tok.text.lstrip("\\")

    def scoped_name(self):
        parts = []
        if self.at("::"):
            self.next()
            parts.append("")
        parts.append(self.ident())
        while self.at("::"):
            self.next()
            parts.append(self.ident())
        return "::".join(parts)

    def metadata(self):
        """Reads one [ "a", "b" ] list, or returns []."""
        result = []
        while self.at("["):
            self.next()
            while True:
                tok = self.next()
                if tok.kind != "string":
                    raise GenError("%s: expected a metadata string" % tok.where())
                result.append(unquote(tok.text))
                if self.at(","):
                    self.next()
                    continue
                self.expect("]")
                break
        return result

    def skip_balanced(self, open_text, close_text):
        depth = 0
        while True:
            tok = self.next()
            if tok.text == open_text:
                depth += 1
            elif tok.text == close_text:
                depth -= 1
                if depth == 0:
                    return

    # -- grammar
    def parse(self):
        self.definitions("", top=True)
        return self

    def definitions(self, scope, top=False):
        while self.peek() is not None and not self.at("}"):
            if self.at("[["):
                self.next()
                while not self.at("]]"):
                    self.next()
                self.next()
                continue
            self.definition(scope)
        if top and self.peek() is not None:
            raise GenError("%s: unbalanced '}'" % self.peek().where())

    def definition(self, scope):
        md = self.metadata()
        local = False
        if self.at("local"):
            self.next()
            local = True
        tok = self.next()
        kw = tok.text
        if kw == "module":
            name = self.scoped_name()
            self.expect("{")
            inner = scope
            for part in name.split("::"):
                inner = inner + "::" + part
                if inner not in self.entities:
                    self.entities[inner] = Entity("module", part, inner.rsplit("::", 1)[0], tok.file, tok, md)
            self.definitions(inner)
            self.expect("}")
        elif kw == "struct":
            e = self.entity("struct", scope, tok, md)
            self.expect("{")
            e.members = self.members(scope)
            self.expect("}")
        elif kw == "class":
            name = self.ident()
            if self.at("("):
                self.skip_balanced("(", ")")
            if self.at(";"):
                self.forward("class", name, scope, tok, md)
            else:
                e = self.entity("class", scope, tok, md, name)
                if self.at("extends"):
                    self.next()
                    e.bases.append(self.type_ref(scope))
                if self.at("implements"):
                    self.next()
                    self.type_ref(scope)
                    while self.at(","):
                        self.next()
                        self.type_ref(scope)
                self.expect("{")
                self.class_body(e, scope)
                self.expect("}")
            e = None
        elif kw == "interface":
            name = self.ident()
            if self.at(";"):
                self.forward("interface", name, scope, tok, md)
            else:
                e = self.entity("interface", scope, tok, md, name)
                e.local = local
                if self.at("extends"):
                    self.next()
                    e.bases.append(self.type_ref(scope))
                    while self.at(","):
                        self.next()
                        e.bases.append(self.type_ref(scope))
                self.expect("{")
                self.class_body(e, scope)
                self.expect("}")
        elif kw == "exception":
            e = self.entity("exception", scope, tok, md)
            if self.at("extends"):
                self.next()
                e.bases.append(self.type_ref(scope))
            self.expect("{")
            e.members = self.members(scope)
            self.expect("}")
        elif kw == "enum":
            e = self.entity("enum", scope, tok, md)
            self.expect("{")
            value = -1
            while not self.at("}"):
                self.metadata()
                name = self.ident()
                if self.at("="):
                    self.next()
                    value = self.const_int()
                else:
                    value += 1
                e.enumerators.append((name, value))
                if self.at(","):
                    self.next()
            self.expect("}")
        elif kw == "sequence":
            self.expect("<")
            emd = self.metadata()
            et = self.type_ref(scope)
            self.expect(">")
            e = self.entity("sequence", scope, tok, md)
            e.elem = (emd, et)
        elif kw == "dictionary":
            self.expect("<")
            kmd = self.metadata()
            kt = self.type_ref(scope)
            self.expect(",")
            vmd = self.metadata()
            vt = self.type_ref(scope)
            self.expect(">")
            e = self.entity("dictionary", scope, tok, md)
            e.key = (kmd, kt)
            e.value = (vmd, vt)
        elif kw == "const":
            self.metadata()
            self.type_ref(scope)
            self.ident()
            self.expect("=")
            while not self.at(";"):
                self.next()
        else:
            raise GenError("%s: unexpected '%s'" % (tok.where(), kw))
        if self.at(";"):
            self.next()

    def const_int(self):
        sign = 1
        if self.at("-"):
            self.next()
            sign = -1
        elif self.at("+"):
            self.next()
        tok = self.next()
        if tok.kind == "number":
            return sign * int(tok.text.rstrip("lLuU"), 0)
        return 0   # a constant's name: its value does not matter to this generator

    def forward(self, kind, name, scope, tok, md):
        scoped = scope + "::" + name
        if scoped not in self.entities:
            e = Entity(kind, name, scope, tok.file, tok, md)
            e.defined = False
            self.entities[scoped] = e

    def entity(self, kind, scope, tok, md, name=None):
        if name is None:
            name = self.ident()
        scoped = scope + "::" + name
        e = self.entities.get(scoped)
        if e is None or e.defined:
            e = Entity(kind, name, scope, tok.file, tok, md)
            self.entities[scoped] = e
        else:
            e.defined = True
            e.file, e.token, e.metadata = tok.file, tok, md
        self.order.append(e)
        return e

    def type_ref(self, scope):
        tok = self.peek()
        name = self.scoped_name()
        proxy = False
        if self.at("*"):
            self.next()
            proxy = True
        return TypeRef(name, proxy, scope, tok)

    def optional_tag(self):
        if self.at("optional"):
            self.next()
            self.expect("(")
            tag = self.const_int()
            self.expect(")")
            return tag
        return None

    def members(self, scope):
        members = []
        while not self.at("}"):
            md = self.metadata()
            tag = self.optional_tag()
            md += self.metadata()
            t = self.type_ref(scope)
            name = self.ident()
            if self.at("="):
                while not self.at(";"):
                    self.next()
            self.expect(";")
            members.append((md, tag, t, name))
        return members

    def class_body(self, e, scope):
        while not self.at("}"):
            start = self.i
            md = self.metadata()
            # an operation has '(' before the next ';'
            j = self.i
            is_op = False
            while j < len(self.t) and self.t[j].text != ";":
                if self.t[j].text == "optional" and j + 1 < len(self.t) and self.t[j + 1].text == "(":
                    while self.t[j].text != ")":
                        j += 1
                elif self.t[j].text == "(":
                    is_op = True
                    break
                j += 1
            if not is_op:
                self.i = start
                e.members.extend(self.members_one(scope))
                continue
            if self.at("idempotent"):
                self.next()
            tag = self.optional_tag()
            md += self.metadata()
            tok = self.peek()
            if self.at("void"):
                self.next()
                ret = None
            else:
                ret = self.type_ref(scope)
            name = self.ident()
            self.expect("(")
            params = []
            while not self.at(")"):
                pmd = self.metadata()
                out = False
                if self.at("out"):
                    self.next()
                    out = True
                pmd += self.metadata()
                ptag = self.optional_tag()
                pmd += self.metadata()
                pt = self.type_ref(scope)
                pname = self.ident()
                params.append(Param(pname, pmd, out, ptag, pt))
                if self.at(","):
                    self.next()
            self.expect(")")
            if self.at("throws"):
                self.next()
                self.type_ref(scope)
                while self.at(","):
                    self.next()
                    self.type_ref(scope)
            self.expect(";")
            e.operations.append(Operation(name, md, ret, md, tag, params, tok))

    def members_one(self, scope):
        md = self.metadata()
        tag = self.optional_tag()
        md += self.metadata()
        t = self.type_ref(scope)
        name = self.ident()
        if self.at("="):
            while not self.at(";"):
                self.next()
        self.expect(";")
        return [(md, tag, t, name)]


def unquote(text):
    body = text[1:-1]
    return re.sub(r'\\(.)', lambda m: m.group(1), body)


# --------------------------------------------------------------------------- resolution

class Model:
    def __init__(self, parser, main_file):
        self.entities = parser.entities
        self.order = parser.order
        self.main_file = main_file

    def resolve(self, ref):
        """The Entity a TypeRef names, or None for a builtin."""
        name = ref.name
        if name in BUILTINS:
            return None
        if name.startswith("::"):
            candidates = [name]
        else:
            scope = ref.scope
            candidates = []
            while True:
                candidates.append(scope + "::" + name)
                if not scope:
                    break
                scope = scope.rsplit("::", 1)[0]
        for c in candidates:
            e = self.entities.get(c)
            if e is not None and e.kind != "module":
                return e
        raise GenError("%s: unknown type '%s'" % (ref.token.where(), name))

    def resolve_cpp_name(self, text, scope):
        """The Entity that a C++ type name of a signal signature names, or None."""
        name = text[2:] if text.startswith("::") else text
        candidates = ["::" + name]
        s = scope
        while s:
            candidates.insert(len(candidates) - 1, s + "::" + name)
            s = s.rsplit("::", 1)[0]
        for c in candidates:
            e = self.entities.get(c)
            if e is not None and e.kind != "module":
                return e
        return None

    def interface_bases(self, iface):
        return [self.resolve(b) for b in iface.bases]

    def derives_from_emitter(self, iface):
        if iface.scoped == "::Rimefold::SignalEmitter":
            return True
        return any(self.derives_from_emitter(b) for b in self.interface_bases(iface)
                   if b is not None and b.kind == "interface")


def cpp_scoped(entity, suffix=""):
    return entity.scoped + suffix


def metadata_value(metadata, prefix):
    for m in metadata:
        if m.startswith(prefix):
            return m[len(prefix):]
    return None


# --------------------------------------------------------------------------- C++ types

class Types:
    """Maps Slice types to the C++11 mapping's types and collects forward declarations."""

    def __init__(self, model):
        self.model = model

    def cpp(self, ref, md=(), optional=False):
        t = self.base_cpp(ref, md)
        if optional:
            return "::Ice::optional<%s>" % t
        return t

    def base_cpp(self, ref, md=()):
        forced = metadata_value(md, "cpp:type:")
        if forced is not None:
            if forced == "string":
                return "::std::string"
            if forced == "wstring":
                return "::std::wstring"
            return forced
        if ref.name in BUILTINS:
            if ref.proxy:
                if ref.name != "Object":
                    raise GenError("%s: '%s*' is not a proxy type" % (ref.token.where(), ref.name))
                return "::std::shared_ptr<::Ice::ObjectPrx>"
            return {
                "bool": "bool", "byte": "::Ice::Byte", "short": "short", "int": "int",
                "long": "long long", "float": "float", "double": "double",
                "string": "::std::string", "Object": "::std::shared_ptr<::Ice::Value>",
                "Value": "::std::shared_ptr<::Ice::Value>",
                "LocalObject": "::std::shared_ptr<void>",
            }[ref.name]
        e = self.model.resolve(ref)
        if ref.proxy:
            if e.kind not in ("interface", "class"):
                raise GenError("%s: '%s' is not an interface" % (ref.token.where(), ref.name))
            return "::std::shared_ptr<%sPrx>" % e.scoped
        if e.kind == "class":
            return "::std::shared_ptr<%s>" % e.scoped
        if e.kind == "interface":
            raise GenError("%s: interface '%s' used by value" % (ref.token.where(), ref.name))
        return e.scoped

    def container_target(self, e):
        """The C++ type that a sequence or dictionary alias stands for."""
        forced = metadata_value(e.metadata, "cpp:type:")
        if forced is not None:
            return forced
        if e.kind == "sequence":
            md, t = e.elem
            return "::std::vector<%s>" % self.base_cpp(t, md)
        kmd, kt = e.key
        vmd, vt = e.value
        return "::std::map<%s, %s>" % (self.base_cpp(kt, kmd), self.base_cpp(vt, vmd))


class ForwardDecls:
    """Forward declarations for the light proxy header, in a deterministic order."""

    def __init__(self, model, types):
        self.model = model
        self.types = types
        self.decls = {}        # scoped name -> (namespace parts, text)
        self.order = []
        self.full_header = False   # set when something cannot be forward-declared

    def add_entity(self, e, proxy=False):
        if proxy:
            self._add(e.module_path, e.name + "Prx", "class %sPrx;" % e.name)
            return
        if e.kind == "struct":
            self._add(e.module_path, e.name, "struct %s;" % e.name)
        elif e.kind == "class":
            self._add(e.module_path, e.name, "class %s;" % e.name)
        elif e.kind == "enum":
            if "cpp:unscoped" in e.metadata:
                self.full_header = True
                return
            under = " : unsigned char" if max([v for _, v in e.enumerators] + [0]) <= 0xFF else ""
            self._add(e.module_path, e.name, "enum class %s%s;" % (e.name, under))
        elif e.kind in ("sequence", "dictionary"):
            parts = [e.elem] if e.kind == "sequence" else [e.key, e.value]
            for md, t in parts:
                if metadata_value(md, "cpp:type:") is None:
                    self.add_ref(t)
            target = self.types.container_target(e)
            single = re.fullmatch(r"(?:::)?((?:[A-Za-z_]\w*::)+)([A-Za-z_]\w*)", target)
            if single and metadata_value(e.metadata, "cpp:type:") is not None:
                ns = [p for p in single.group(1).split("::") if p]
                self._add(ns, "::".join(ns + [single.group(2)]), "class %s;" % single.group(2))
            self._add(e.module_path, e.name, "using %s = %s;" % (e.name, target))
        else:
            self.full_header = True

    def add_ref(self, ref):
        if ref.name in BUILTINS:
            return
        e = self.model.resolve(ref)
        self.add_entity(e, proxy=ref.proxy)

    def _add(self, ns, key, text):
        full = "::".join(ns) + "|" + key
        if full in self.decls:
            return
        self.decls[full] = (ns, text)
        self.order.append(full)

    def render(self):
        out = []
        for full in self.order:
            ns, text = self.decls[full]
            out.append("namespace %s { %s }" % ("::".join(ns), text) if ns else text)
        return "\n".join(out)


# --------------------------------------------------------------------------- signals

PLAIN_TYPES = {
    "bool": "bool", "short": "short", "int": "int", "Ice::Int": "int",
    "Ice::Long": "qlonglong", "qlonglong": "qlonglong", "double": "double",
    "Ice::Double": "double", "QString": "QString", "QUuid": "QUuid", "QList<int>": "QList<int>",
    "long": "long", "QByteArray": "QByteArray",
}
BUILTIN_QT_NAMES = {"bool", "short", "int", "double", "qlonglong", "QString", "QUuid", "QByteArray"}


class SignalParam:
    def __init__(self, spelled, plain, qt_type, entity):
        self.spelled = spelled      # as written in the signature
        self.plain = plain          # travels as itself in a QVariant
        self.qt_type = qt_type      # the QVariant's type for plain parameters
        self.entity = entity        # the Slice entity for encoded ones (may be None for Ptr forms)

    @property
    def forward_type(self):
        return self.spelled if self.plain else "QByteArray"


class Signal:
    def __init__(self, name, params, key):
        self.name = name
        self.params = params
        self.key = key

    @property
    def forward_signature(self):
        return "%s(%s)" % (self.name, ",".join(p.forward_type for p in self.params))


# Interface metadata: no Qt proxy and no servant base for this interface.
NO_QT = "rimefold:no-qt"

SIG_RE = re.compile(r"([A-Za-z_]\w*)\((.*)\)")


def split_params(text):
    params, depth, cur = [], 0, ""
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(cur)
            cur = ""
        else:
            cur += ch
    if cur or params:
        params.append(cur)
    return params


def parse_signal(model, types, iface, text, token):
    m = SIG_RE.fullmatch(text)
    if not m:
        raise GenError("%s: malformed signal signature '%s'" % (token.where(), text))
    name, body = m.group(1), m.group(2)
    params = []
    for spelled in split_params(body):
        if spelled == "" or re.search(r"\s", spelled.replace("> >", ">>")) or \
                re.search(r"\b(const|unsigned|signed|volatile)\b|&", spelled):
            raise GenError("%s: signal '%s': write the signature as Qt normalizes it "
                           "(no blanks, no const, no references): '%s'" % (token.where(), text, spelled))
        bare = spelled[2:] if spelled.startswith("::") else spelled
        if bare in PLAIN_TYPES:
            params.append(SignalParam(spelled, True, PLAIN_TYPES[bare], None))
            continue
        target = bare
        ptr = re.fullmatch(r"std::shared_ptr<(?:::)?(.+)>", bare)
        entity = None
        if ptr:
            entity = model.resolve_cpp_name(ptr.group(1), iface.scope)
            if entity is None or entity.kind != "class":
                raise GenError("%s: signal '%s': '%s' is not a Slice class" % (token.where(), text, spelled))
        else:
            entity = model.resolve_cpp_name(target, iface.scope)
            if entity is None and target.endswith("Ptr"):
                entity = model.resolve_cpp_name(target[:-3], iface.scope)
                if entity is not None and entity.kind != "class":
                    entity = None
            if entity is None:
                raise GenError("%s: signal '%s': unknown parameter type '%s'; use a plain Qt "
                               "type (%s) or a Slice type with its namespace"
                               % (token.where(), text, spelled, ", ".join(sorted(PLAIN_TYPES))))
            if entity.kind in ("interface", "exception"):
                raise GenError("%s: signal '%s': '%s' cannot travel in a signal" % (token.where(), text, spelled))
            if entity.kind == "sequence" and types.container_target(entity).replace(" ", "") == "QList<int>":
                params.append(SignalParam(spelled, True, "QList<int>", entity))
                continue
        params.append(SignalParam(spelled, False, None, entity))
    return Signal(name, params, text)


def interface_signals(model, types, iface):
    result = []
    seen = set()
    for md in iface.metadata:
        if md.startswith("rimefold:signal:"):
            sig = parse_signal(model, types, iface, md[len("rimefold:signal:"):], iface.token)
            if sig.name in seen:
                raise GenError("%s: signal '%s' declared twice" % (iface.token.where(), sig.name))
            seen.add(sig.name)
            result.append(sig)
        elif md.startswith("rimefold:") and not (md.startswith("rimefold:servant-base:")
                                                  or md.startswith("rimefold:servant-include:")
                                                  or md == NO_QT):
            raise GenError("%s: unknown metadata '%s'" % (iface.token.where(), md))
    if result and NO_QT in iface.metadata:
        raise GenError("%s: '%s' pushes signals but is marked %s" % (iface.token.where(), iface.name, NO_QT))
    return result


# --------------------------------------------------------------------------- checks

def is_binding_module(e):
    """The binding's own modules (Rimefold and its tests' Rimefold*) use Ice strings."""
    top = e.scope.split("::")[1:2]
    return bool(top) and top[0].startswith("Rimefold")


def check_strings(model, types):
    """Every string of a framework or platform file names its C++ type explicitly."""
    problems = []

    def check(ref, md, where, what):
        if ref.name == "string" and metadata_value(md, "cpp:type:") is None:
            problems.append("%s: %s: bare 'string'; write [\"cpp:type:QString\"] string, or "
                            "[\"cpp:type:string\"] string for a standard Ice string" % (where, what))

    for e in model.order:
        if e.file != model.main_file or is_binding_module(e):
            continue
        where = e.token.where()
        if e.kind in ("struct", "class", "exception", "interface"):
            for md, _, t, name in e.members:
                check(t, md, where, "member '%s'" % name)
            for op in e.operations:
                if op.ret is not None:
                    check(op.ret, op.ret_md, op.token.where(), "result of '%s'" % op.name)
                for p in op.params:
                    check(p.type, p.metadata, op.token.where(), "parameter '%s' of '%s'" % (p.name, op.name))
        elif e.kind in ("sequence", "dictionary") and metadata_value(e.metadata, "cpp:type:") is None:
            parts = [e.elem] if e.kind == "sequence" else [e.key, e.value]
            for md, t in parts:
                check(t, md, where, "element of '%s'" % e.name)
    if problems:
        raise GenError("\n".join(problems))


# --------------------------------------------------------------------------- generation

def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def wrap_call(head, parts, indent, width=100):
    """head(parts...) on one line, or broken after '(' with the parts filled in lines."""
    one = "%s(%s)" % (head, ", ".join(parts))
    if len(indent) + len(one) <= width:
        return one
    cont = indent + "    "
    lines, cur = [], ""
    for i, part in enumerate(parts):
        piece = part + ("," if i + 1 < len(parts) else ")")
        if cur and len(cont) + len(cur) + 1 + len(piece) > width:
            lines.append(cur)
            cur = piece
        else:
            cur = piece if not cur else cur + " " + piece
    lines.append(cur)
    return head + "(\n" + "\n".join(cont + line for line in lines)


def ns_open(parts):
    return "".join("namespace %s {\n" % p for p in parts)


def ns_close(parts):
    return "".join("} // namespace %s\n" % p for p in reversed(parts))


class Generator:
    def __init__(self, model, args, includes):
        self.model = model
        self.args = args
        self.types = Types(model)
        self.includes = includes
        rel = args.include_dir.strip("/")
        base = os.path.splitext(os.path.basename(args.slice))[0]
        self.prefix = (rel + "/" if rel else "") + base
        self.base = base
        main = model.main_file
        self.defined = [e for e in model.order if e.file == main]
        self.rimefold_module = any(e.scope == "::Rimefold" for e in self.defined)
        self.ifaces = []
        if not self.rimefold_module:
            for e in self.defined:
                if e.kind == "interface" and not e.local and model.derives_from_emitter(e) \
                        and e.scoped != "::Rimefold::SignalEmitter":
                    interface_signals(model, self.types, e)     # checks the metadata
                    if NO_QT not in e.metadata:
                        self.ifaces.append(e)
        self.signals = {e.scoped: interface_signals(model, self.types, e) for e in self.ifaces}
        for e in self.defined:
            if e.kind == "interface" and e not in self.ifaces and NO_QT not in e.metadata:
                for md in e.metadata:
                    if md.startswith("rimefold:signal:"):
                        raise GenError("%s: '%s' pushes signals but does not derive from "
                                       "Rimefold::SignalEmitter" % (e.token.where(), e.name))

    # -- helpers
    def header_of(self, path, suffix):
        """The generated header of another project Slice file, or None."""
        root = os.path.normpath(self.args.source_root)
        path = os.path.normpath(path)
        if not path.startswith(root + os.sep):
            return None
        rel = os.path.relpath(path, root)
        return os.path.splitext(rel)[0].replace(os.sep, "/") + suffix

    def direct_project_includes(self):
        seen = []
        for includer, included in self.includes:
            if includer == self.model.main_file and included not in seen:
                if self.header_of(included, "") is not None:
                    seen.append(included)
        return seen

    def project_includes(self):
        seen = []
        for includer, included in self.includes:
            if included != self.model.main_file and included not in seen \
                    and self.header_of(included, "") is not None:
                seen.append(included)
        return seen

    def is_umbrella(self):
        return not self.defined

    def header_start(self, suffix):
        """The first lines of the generated header <name><suffix>; for a file that only
        includes others, the whole header: the included files' headers of that kind."""
        out = ["// Generated by tools/rimefoldgen.py from %s.ice. Do not edit.\n" % self.prefix,
               "#pragma once\n"]
        if self.is_umbrella():
            for inc in self.direct_project_includes():
                out.append('#include "%s"\n' % self.header_of(inc, suffix))
        return out

    def qt_base_interface(self, iface):
        """The base interface whose Qt classes iface's Qt classes derive from, or None."""
        chosen = None
        for b in self.model.interface_bases(iface):
            if b.scoped == "::Rimefold::SignalEmitter" or not self.model.derives_from_emitter(b) \
                    or NO_QT in b.metadata:
                continue
            if chosen is not None:
                raise GenError("%s: '%s' has two bases that push signals (%s, %s); a Qt proxy "
                               "can follow only one" % (iface.token.where(), iface.name,
                                                        chosen.scoped, b.scoped))
            chosen = b
        return chosen

    def proxy_base(self, iface):
        """(C++ base class, entity of the base interface or None)."""
        chosen = self.qt_base_interface(iface)
        if chosen is None:
            return "QRimeObjectProxy", None
        return "%s::Proxy%s" % (chosen.scope, chosen.name), chosen

    def exported(self, cls):
        """`cls` with the export macro before it, when there is one."""
        return "%s %s" % (self.args.dll_export, cls) if self.args.dll_export else cls

    def export_include(self):
        return ['#include "%s"\n' % self.args.export_header] if self.args.dll_export else []

    def servant_name(self, iface):
        return "_" + "_".join(iface.module_path + [iface.name])

    def wrapper_param_type(self, p):
        if p.type.name == "long" and not p.type.proxy and p.tag is None \
                and metadata_value(p.metadata, "cpp:type:") is None:
            return "long"
        return self.types.cpp(p.type, p.metadata, p.tag is not None)

    def check_op(self, iface, op):
        for m in op.metadata + [m for p in op.params for m in p.metadata]:
            if m.startswith("cpp:array") or m.startswith("cpp:range") or m.startswith("cpp:view-type"):
                raise GenError("%s: '%s' metadata is not supported on operations with Qt "
                               "wrappers" % (op.token.where(), m))
            if m.startswith("rimefold:") and m != "rimefold:sync":
                raise GenError("%s: unknown metadata '%s'" % (op.token.where(), m))

    def results(self, op):
        """[(C++ type, is plain Slice long)] of the result and the out parameters."""
        res = []
        if op.ret is not None:
            plain_long = op.ret.name == "long" and not op.ret.proxy and op.ret_tag is None \
                and metadata_value(op.ret_md, "cpp:type:") is None
            res.append((self.types.cpp(op.ret, op.ret_md, op.ret_tag is not None), plain_long))
        for p in op.params:
            if p.out:
                res.append((self.types.cpp(p.type, p.metadata, p.tag is not None), False))
        return res

    # -- the light proxy header
    def proxies_header(self):
        out = self.header_start("Proxies.h")
        if self.is_umbrella() or not self.ifaces:
            return "".join(out)
        fwd = ForwardDecls(self.model, self.types)
        incs = set()
        for iface in self.ifaces:
            fwd.add_entity(iface, proxy=True)
            base, base_entity = self.proxy_base(iface)
            if base_entity is not None and base_entity.file != self.model.main_file:
                h = self.header_of(base_entity.file, "Proxies.h")
                if h is None:
                    raise GenError("%s: base '%s' has no generated proxy header" % (iface.token.where(), base_entity.scoped))
                incs.add(h)
            for sig in self.signals[iface.scoped]:
                for p in sig.params:
                    if not p.plain:
                        fwd.add_entity(p.entity)
                        e = p.entity
                        if e.kind == "class" and "shared_ptr" not in p.spelled \
                                and p.spelled.rsplit("::", 1)[-1] != e.name:
                            fwd._add(e.module_path, e.name + "Ptr",
                                     "using %sPtr = ::std::shared_ptr<%s>;" % (e.name, e.name))
                    elif p.entity is not None:
                        fwd.add_entity(p.entity)
            for op in iface.operations:
                self.check_op(iface, op)
                for p in op.params:
                    if metadata_value(p.metadata, "cpp:type:") is None:
                        fwd.add_ref(p.type)
                if op.ret is not None and metadata_value(op.ret_md, "cpp:type:") is None:
                    fwd.add_ref(op.ret)
        out.append("//\n// Client-side Qt signal proxies. This header declares the Slice types it uses\n"
                   "// forward only; include the Slice header \"%s.h\" to use them.\n\n" % self.prefix)
        out.append('#include "rimefold/asyncwrapper.h"\n')
        out.append('#include "rimefold/qrimeobjectproxy.h"\n')
        out.extend(self.export_include())
        for h in sorted(incs):
            out.append('#include "%s"\n' % h)
        if fwd.full_header:
            out.append('#include "%s.h"\n' % self.prefix)
        out.append("\n#include <QByteArray>\n#include <QHash>\n#include <QList>\n#include <QMap>\n"
                   "#include <QString>\n#include <QUuid>\n#include <QVector>\n\n"
                   "#include <functional>\n#include <map>\n#include <memory>\n#include <string>\n"
                   "#include <vector>\n\n")
        decls = fwd.render()
        if decls:
            out.append(decls + "\n\n")
        for iface in self.ifaces:
            out.append(self.proxy_class(iface))
        return "".join(out)

    def proxy_class(self, iface):
        ns = iface.module_path
        base, _ = self.proxy_base(iface)
        cls = "Proxy" + iface.name
        prx = "%sPrx" % iface.scoped
        sigs = self.signals[iface.scoped]
        out = [ns_open(ns)]
        out.append("\n// Qt mirror of the signals pushed by %s, and its call wrappers.\n" % iface.scoped[2:])
        out.append("// Built and owned by BaseQPrx (GUI thread); ends through destroy().\n")
        out.append("class %s : public %s\n{\n    Q_OBJECT\n\npublic:\n" % (self.exported(cls), base))
        out.append("    %s(const ::std::shared_ptr<%s>& prx,\n" % (cls, prx))
        out.append("    %s const ::std::shared_ptr<::Ice::ObjectAdapter>& adapter);\n" % (" " * len(cls)))
        out.append("    ~%s() override;\n\n" % cls)
        for op in iface.operations:
            out.append(self.wrapper_decl(op))
        for op in iface.operations:
            if "rimefold:sync" in op.metadata:
                out.append(self.sync_decl(op))
        if sigs:
            out.append("\n    // Called by QRimeObjectProxy::forward for each push, queued.\n")
            for sig in sigs:
                params = ", ".join("%s _%d" % (p.forward_type, i) for i, p in enumerate(sig.params))
                out.append("    Q_INVOKABLE void _forward_%s(%s);\n" % (sig.name, params))
            out.append("\nQ_SIGNALS:\n")
            for sig in sigs:
                out.append("    void %s(%s);\n" % (sig.name, ", ".join(p.spelled for p in sig.params)))
        out.append("\npublic:\n    ::std::shared_ptr<%s> _typedPrx;\n};\n\n" % prx)
        out.append(ns_close(ns))
        return "".join(out)

    def wrapper_signature(self, op, qualified=None, indent=""):
        params = [p for p in op.params if not p.out]
        res = self.results(op)
        if len(res) == 1 and res[0][1]:
            response = "::std::function<void(long)>"
        else:
            response = "::std::function<void(%s)>" % ", ".join(t for t, _ in res)
        parts = ["%s %s" % (self.wrapper_param_type(p), p.name) for p in params]
        parts.append("%s response" % response)
        if qualified is None:
            parts += ["::Rimefold::ExceptionCallback exception = nullptr",
                      "::Rimefold::SentCallback sent = nullptr",
                      "const ::Ice::Context& context = ::Ice::noExplicitContext"]
            name = "%sAsync" % op.name
        else:
            parts += ["::Rimefold::ExceptionCallback exception", "::Rimefold::SentCallback sent",
                      "const ::Ice::Context& context"]
            name = "%s::%sAsync" % (qualified, op.name)
        return wrap_call("::Rimefold::CancelFunction " + name, parts, indent)

    def wrapper_decl(self, op):
        return "    %s;\n" % self.wrapper_signature(op, indent="    ")

    def sync_result(self, op):
        res = self.results(op)
        if len(res) > 1:
            raise GenError("%s: rimefold:sync on '%s': operations with out parameters are not "
                           "supported" % (op.token.where(), op.name))
        return res[0][0] if res else "void"

    def sync_signature(self, op, qualified=None, indent=""):
        parts = ["%s %s" % (self.types.cpp(p.type, p.metadata, p.tag is not None), p.name)
                 for p in op.params if not p.out]
        if qualified is None:
            parts.append("const ::Ice::Context& context = ::Ice::noExplicitContext")
            name = "%sSync" % op.name
        else:
            parts.append("const ::Ice::Context& context")
            name = "%s::%sSync" % (qualified, op.name)
        return wrap_call("%s %s" % (self.sync_result(op), name), parts, indent)

    def sync_decl(self, op):
        return ("    // Waits with sync(): processes events other than user input meanwhile.\n"
                "    %s;\n" % self.sync_signature(op, indent="    "))

    # -- the wrapper lists
    def operations_header(self):
        out = self.header_start("Operations.h")
        if self.is_umbrella() or not self.ifaces:
            return "".join(out)
        out.append("//\n// The call wrappers of each Qt proxy of this file as X-macros, X(proxy class,\n"
                   "// operation), in Slice order: tables over every wrapper follow the Slice file.\n")
        for iface in self.ifaces:
            name = "RIMEFOLD_WRAPPERS_" + "_".join(iface.module_path + [iface.name])
            rows = ["X(%s::Proxy%s, %s)" % (iface.scope, iface.name, op.name) for op in iface.operations]
            out.append("\n#define %s(X)" % name)
            for row in rows:
                out.append(" \\\n    %s" % row)
            out.append("\n")
        return "".join(out)

    # -- meta types
    def metatype_entities(self):
        result = []
        for e in self.defined:
            if e.kind in ("struct", "class") or (e.kind == "enum" and "cpp:unscoped" not in e.metadata):
                result.append(e)
            elif e.kind in ("sequence", "dictionary"):
                target = self.types.container_target(e).replace(" ", "")
                if not re.match(r"(QList|QVector|QMap|QHash)<|(QString|QByteArray|QUuid)$", target):
                    result.append(e)
        return result

    def metatypes_header(self):
        out = self.header_start("MetaTypes.h")
        if self.is_umbrella():
            return "".join(out)
        ents = [] if self.rimefold_module else self.metatype_entities()
        if not ents:
            return "".join(out)
        out.append("//\n// Qt meta-type declarations of the Slice types of this file (classes as\n"
                   "// std::shared_ptr). Declare them nowhere else.\n\n")
        out.append('#include "%s.h"\n' % self.prefix)
        for inc in self.direct_project_includes():
            h = self.header_of(inc, "MetaTypes.h")
            if not h.startswith("rimefold/"):
                out.append('#include "%s"\n' % h)
        out.append("\n#include <QMetaType>\n\n#include <memory>\n\n")
        for e in ents:
            if e.kind == "class":
                out.append("Q_DECLARE_METATYPE(std::shared_ptr<%s>)\n" % e.scoped[2:])
            else:
                out.append("Q_DECLARE_METATYPE(%s)\n" % e.scoped[2:])
        return "".join(out)

    # -- servant bases
    def servants_header(self):
        out = self.header_start("Servants.h")
        if self.is_umbrella() or not self.ifaces:
            return "".join(out)
        out.append("//\n// Servant-side Qt bases: a servant derives from _<Module>_<Interface> and emits\n"
                   "// its Qt signals; each emission is pushed to the subscribed clients.\n\n")
        out.append('#include "%s.h"\n' % self.prefix)
        out.append('#include "%sMetaTypes.h"\n' % self.prefix)
        out.append('#include "rimefold/qrimeobject.h"\n')
        out.extend(self.export_include())
        extra = {metadata_value(i.metadata, "rimefold:servant-include:") for i in self.ifaces} - {None}
        for iface in self.ifaces:
            _, base_entity = self.servant_qt_base(iface)
            if base_entity is not None and base_entity.file != self.model.main_file:
                extra.add(self.header_of(base_entity.file, "Servants.h"))
        extra = sorted(extra)
        for h in extra:
            out.append('#include "%s"\n' % h)
        out.append("\n")
        for iface in self.ifaces:
            out.append(self.servant_class(iface))
        return "".join(out)

    def servant_qt_base(self, iface):
        """(Qt base class, entity of the base interface whose servant base it is, or None)."""
        forced = metadata_value(iface.metadata, "rimefold:servant-base:")
        if forced:
            return forced, None
        chosen = self.qt_base_interface(iface)
        if chosen is None:
            return "QRimeObject", None
        return self.servant_name(chosen), chosen

    def servant_class(self, iface):
        name = self.servant_name(iface)
        sigs = self.signals[iface.scoped]
        base, _ = self.servant_qt_base(iface)
        out = ["// Servant base of %s: Qt signals in, pushes out. Abstract: the Slice\n"
               "// operations are the servant's. Lives in the application thread; emit from any thread.\n"
               % iface.scoped[2:]]
        out.append("class %s : public %s, public virtual %s\n{\n    Q_OBJECT\n\npublic:\n"
                   % (self.exported(name), base, iface.scoped))
        out.append("    %s();\n    ~%s() override;\n" % (name, name))
        if sigs:
            out.append("\nQ_SIGNALS:\n")
            for sig in sigs:
                out.append("    void %s(%s);\n" % (sig.name, ", ".join(p.spelled for p in sig.params)))
            out.append("\nprotected Q_SLOTS:\n")
            for sig in sigs:
                params = ", ".join("%s _%d" % (p.spelled, i) for i, p in enumerate(sig.params))
                out.append("    void _emit_%s(%s);\n" % (sig.name, params))
        out.append("};\n\n")
        return "".join(out)

    # -- source
    def source(self, moc):
        out = ["// Generated by tools/rimefoldgen.py from %s.ice. Do not edit.\n" % self.prefix]
        if self.is_umbrella():
            for inc in self.direct_project_includes():
                out.append('#include "%s"\n' % self.header_of(inc, "Operations.h"))
            return "".join(out)
        if not self.ifaces:
            return "".join(out)
        has_sync = any("rimefold:sync" in op.metadata for i in self.ifaces for op in i.operations)
        out.append('#include "%sProxies.h"\n' % self.prefix)
        out.append('#include "%sServants.h"\n' % self.prefix)
        out.append('#include "%s.h"\n' % self.prefix)
        out.append('#include "%sMetaTypes.h"\n' % self.prefix)
        # The meta-type declarations of every included file's types, before anything here
        # registers one of them: several of these units may be compiled as one.
        for inc in self.project_includes():
            h = self.header_of(inc, "MetaTypes.h")
            if not h.startswith("rimefold/"):
                out.append('#include "%s"\n' % h)
        out.append('#include "rimefold/rimefoldglobals.h"\n')
        if has_sync:
            out.append('#include "rimefold/sync.h"\n')
        out.append("\n#include <QCoreApplication>\n#include <QLoggingCategory>\n#include <QMetaType>\n"
                   "#include <QObject>\n#include <QVariant>\n\n#include <utility>\n#include <vector>\n\n")
        out.append(self.registrations())
        for iface in self.ifaces:
            out.append(self.proxy_source(iface))
            out.append(self.servant_source(iface))
        out.append("// --- moc ---------------------------------------------------------------------\n")
        out.append(moc)
        return "".join(out)

    def registrations(self):
        # The Qt proxies receive pushes by their declared parameter names: make each
        # name known before the first push, whoever else registers it.
        names = []
        for iface in self.ifaces:
            for sig in self.signals[iface.scoped]:
                for p in sig.params:
                    for spelled in (p.spelled, p.forward_type):
                        if spelled not in BUILTIN_QT_NAMES and spelled not in names:
                            names.append(spelled)
        if not names:
            return ""
        # Named after the Slice file: the build compiles several of these units as one.
        name = "RegisterSignalTypes_" + re.sub(r"\W", "_", self.prefix)
        out = ["namespace {\n\n// Signal parameter names that the proxies' queued _forward_ calls rely on.\n"
               "struct %s\n{\n    %s()\n    {\n" % (name, name)]
        for n in names:
            out.append("        qRegisterMetaType<%s>(%s);\n" % (n, cxx_string(n)))
        out.append("    }\n};\n\nconst %s registerSignalTypes_%s;\n\n} // namespace\n\n"
                   % (name, name[len("RegisterSignalTypes_"):]))
        return "".join(out)

    def proxy_source(self, iface):
        cls = "%s::Proxy%s" % (iface.scope[2:], iface.name)
        short = "Proxy" + iface.name
        base, base_entity = self.proxy_base(iface)
        prx = "%sPrx" % iface.scoped
        out = ["// --- %s\n\n" % cls]
        out.append("%s::%s(const ::std::shared_ptr<%s>& prx,\n" % (cls, short, prx))
        out.append("%s const ::std::shared_ptr<::Ice::ObjectAdapter>& adapter)\n" % (" " * (len(cls) + len(short) + 2)))
        if base_entity is None:
            out.append("    : QRimeObjectProxy(prx, adapter),\n")
        else:
            out.append("    : %s(::std::shared_ptr<%sPrx>(prx), adapter),\n" % (base, base_entity.scoped))
        out.append("      _typedPrx(prx)\n{\n}\n\n")
        out.append("%s::~%s() = default;\n\n" % (cls, short))
        for op in iface.operations:
            out.append(self.wrapper_source(cls, op))
        for op in iface.operations:
            if "rimefold:sync" in op.metadata:
                out.append(self.sync_source(cls, op))
        for sig in self.signals[iface.scoped]:
            out.append(self.forward_source(cls, sig))
        return "".join(out)

    def wrapper_source(self, cls, op):
        args = [p.name for p in op.params if not p.out]
        res = self.results(op)
        response = "::Rimefold::longLongResponse(::std::move(response))" \
            if len(res) == 1 and res[0][1] else "::std::move(response)"
        call_args = args + ["::Rimefold::endOrdered(end, %s)" % response,
                            "::Rimefold::endOrdered(end, ::std::move(exception))",
                            "::Rimefold::endOrderedSent(end, ::std::move(sent))", "context"]
        return ("%s\n{\n    const auto end = ::Rimefold::callEnd();\n    return %s;\n}\n\n"
                % (self.wrapper_signature(op, cls),
                   wrap_call("_typedPrx->%sAsync" % op.name, call_args, "    ")))

    def sync_source(self, cls, op):
        args = [p.name for p in op.params if not p.out] + ["context"]
        return ("%s\n{\n    return sync(_typedPrx->%sAsync(%s));\n}\n\n"
                % (self.sync_signature(op, cls), op.name, ", ".join(args)))

    def forward_source(self, cls, sig):
        params = ", ".join("%s _%d" % (p.forward_type, i) for i, p in enumerate(sig.params))
        out = ["void %s::_forward_%s(%s)\n{\n" % (cls, sig.name, params)]
        emit_args = []
        for i, p in enumerate(sig.params):
            if p.plain:
                emit_args.append("_%d" % i)
                continue
            out.append("    %s a%d{};\n" % (p.spelled, i))
            # A malformed push (Ice raises while decoding) is dropped and logged here:
            # it must not leave the queued call as an exception.
            out.append("    try {\n")
            out.append("        if (!_deserializeData(_%d, a%d)) {\n" % (i, i))
            out.append("            qCCritical(rimefoldLogCat)\n"
                       "                << QObject::tr(\"Unable to deserialize signal argument of type '%%1'.\")\n"
                       "                       .arg(QStringLiteral(%s));\n" % cxx_string(p.spelled))
            out.append("            return;\n        }\n")
            out.append("    } catch (const ::std::exception& e) {\n")
            out.append("        qCWarning(rimefoldLogCat).noquote()\n"
                       "            << QObject::tr(\"Dropped the pushed signal %s: its argument of type '%%1' "
                       "cannot be decoded: %%2\")\n"
                       "                   .arg(QStringLiteral(%s), QString::fromLocal8Bit(e.what()));\n"
                       % (sig.name, cxx_string(p.spelled)))
            out.append("        return;\n    }\n")
            emit_args.append("::std::move(a%d)" % i)
        out.append("    Q_EMIT %s(%s);\n}\n\n" % (sig.name, ", ".join(emit_args)))
        return "".join(out)

    def servant_source(self, iface):
        name = self.servant_name(iface)
        sigs = self.signals[iface.scoped]
        base, _ = self.servant_qt_base(iface)
        out = ["// --- %s\n\n" % name]
        ctor_base = "QRimeObject(nullptr)" if base == "QRimeObject" else "%s()" % base
        out.append("%s::%s()\n    : %s\n{\n" % (name, name, ctor_base))
        registered = []
        for sig in sigs:
            for p in sig.params:
                if p.spelled not in registered:
                    registered.append(p.spelled)
                    out.append("    qRegisterMetaType<%s>(%s);\n" % (p.spelled, cxx_string(p.spelled)))
            # Direct: the push leaves from the emitting thread, in emission order, and
            # nothing stays queued for a servant that may be deleted on that thread next.
            out.append("    QObject::connect(this, &%s::%s, this, &%s::_emit_%s, Qt::DirectConnection);\n"
                       % (name, sig.name, name, sig.name))
        out.append("}\n\n%s::~%s() = default;\n\n" % (name, name))
        for sig in sigs:
            params = ", ".join("%s _%d" % (p.spelled, i) for i, p in enumerate(sig.params))
            out.append("void %s::_emit_%s(%s)\n{\n    QList<QVariant> args;\n" % (name, sig.name, params))
            for i, p in enumerate(sig.params):
                if p.plain:
                    out.append("    args.append(QVariant::fromValue<%s>(_%d));\n" % (p.qt_type, i))
                    continue
                out.append("    {\n        ::std::vector<::Ice::Byte> bytes;\n")
                out.append("        if (!_serializeData(_%d, bytes)) {\n" % i)
                out.append("            qCCritical(rimefoldLogCat)\n"
                           "                << QObject::tr(\"Unable to serialize signal argument of type '%%1'.\")\n"
                           "                       .arg(QStringLiteral(%s));\n" % cxx_string(p.spelled))
                out.append("            return;\n        }\n")
                out.append("        args.append(QVariant(QByteArray(reinterpret_cast<const char*>(bytes.data()),\n"
                           "                                        static_cast<int>(bytes.size()))));\n    }\n")
            out.append("    emitSignal(%s, %s, args);\n}\n\n"
                       % (cxx_string(sig.key), cxx_string(sig.forward_signature)))
        return "".join(out)


# --------------------------------------------------------------------------- driver

def run_moc(moc, text):
    proc = subprocess.run([moc, "-i", "--no-notes"], input=text, capture_output=True, text=True)
    if proc.returncode != 0:
        raise GenError("moc failed:\n" + proc.stderr)
    return proc.stdout


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return  # unchanged: the build restats and compiles nothing again
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--slice2cpp", required=True)
    ap.add_argument("--moc", required=True)
    ap.add_argument("--source-root", required=True)
    ap.add_argument("--output-dir", required=True)
    ap.add_argument("--include-dir", required=True)
    ap.add_argument("--depfile")
    ap.add_argument("--dll-export", metavar="MACRO")
    ap.add_argument("--export-header", metavar="HEADER")
    ap.add_argument("-I", dest="include_paths", action="append", default=[])
    ap.add_argument("slice")
    args = ap.parse_args(argv)
    if bool(args.dll_export) != bool(args.export_header):
        raise GenError("--dll-export and --export-header go together")

    main_file = os.path.normpath(os.path.abspath(args.slice))
    cmd = [args.slice2cpp, "-E"] + ["-I" + p for p in args.include_paths] + [main_file]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise GenError(proc.stderr.strip() or "slice2cpp -E failed")
    tokens, includes = tokenize(proc.stdout)
    parser = Parser(tokens).parse()
    model = Model(parser, main_file)
    types = Types(model)
    check_strings(model, types)
    gen = Generator(model, args, includes)

    proxies = gen.proxies_header()
    servants = gen.servants_header()
    metatypes = gen.metatypes_header()
    operations = gen.operations_header()
    moc = ""
    if gen.ifaces and not gen.is_umbrella():
        moc = run_moc(args.moc, proxies) + run_moc(args.moc, servants)
    source = gen.source(moc)

    os.makedirs(args.output_dir, exist_ok=True)
    outputs = [(gen.base + "Proxies.h", proxies), (gen.base + "Servants.h", servants),
               (gen.base + "MetaTypes.h", metatypes), (gen.base + "Operations.h", operations),
               (gen.base + "Qt.cpp", source)]
    for name, text in outputs:
        write_if_changed(os.path.join(args.output_dir, name), text)

    if args.depfile:
        deps = sorted({t.file for t in tokens} | {main_file})
        first = os.path.join(os.path.abspath(args.output_dir), outputs[0][0])
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(first.replace(" ", "\\ ") + ": " +
                    " \\\n ".join(d.replace(" ", "\\ ") for d in deps) + "\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except GenError as e:
        sys.stderr.write("rimefoldgen: error: %s\n" % e)
        sys.exit(1)
