#!/usr/bin/python3
"""The waits in the client's code, read as the compiler reads it (libclang over the build's
compile database), for the test GuiWaits (guiwaits_test.cpp), which holds them to its list.

  guiwaits.py SOURCE_DIR COMPILE_DB [--jobs N] [--stop KEY]... [--unit REL[=COPY]]...

Without --unit, every translation unit that the client program (bin/corvanel) links,
itself or through the build's libraries in turn (build.ninja's link statements), is
parsed: the GUI, the client model, the framework with its helpers, the binding, common/;
with --unit, only the units named: REL, or a copy of it (COPY) parsed with REL's flags and
reported as REL. Each unit is read without its precompiled header and with only the flags
that say what its code means, so that a GCC build's units read as a clang build's. A wait
is found by what the call resolves to, never by its spelling, so comments, strings and
names that only look alike are not waits:
 - the binding's `sync` and the generated Qt proxies' `...Sync` operations;
 - a synchronous operation of an Ice proxy type (the remote `ice_*` calls included) and
   `Ice::checkedCast`;
 - a future's or watcher's blocking read or wait (std::future, std::shared_future,
   QFuture, QFutureWatcher, QFutureInterface, QFutureSynchronizer, QtConcurrent's
   blocking forms);
 - a nested event loop (`QEventLoop::exec`), and `processEvents` in a loop or told to
   wait for more events;
 - a blocking socket, process or server wait (`waitFor...`), a sleep, a condition
   variable's or semaphore's wait, a thread's join;
 - `Qt::BlockingQueuedConnection` named anywhere;
 - a call of a function that waits itself (transitively), unless that function's wait
   is given with --stop (FILE|PLACE|KIND: a wait whose callers do not wait with it). A
   wait under `if (flag)` on the function's own parameter makes only the calls whose
   argument is not a literal false wait. A call is followed wherever it may lead: a
   function template's call into the body libclang instantiated for it; a virtual call
   into every override of its callee; a call of a std::function, of what std::bind made,
   of a function or member-function pointer, into every function that was stored in it
   (at its initialisation, an assignment, or as the argument of a parameter).
A wait inside a lambda is placed in the function that made the lambda (where the list
names it), and does not make that function wait: the lambda runs later.

Prints JSON: {"units": [...], "files": n, "waits": [{file, line, col, place, kind, text, callee}], "errors": [...]}.
"""

import json
import os
import re
import shlex
import sys
from concurrent.futures import ProcessPoolExecutor

import ctypes

import clang.cindex as ci

K = ci.CursorKind

# The declarations a name in a template may still mean (not in the binding's Python API).
ci.conf.lib.clang_getNumOverloadedDecls.argtypes = [ci.Cursor]
ci.conf.lib.clang_getNumOverloadedDecls.restype = ctypes.c_uint
ci.conf.lib.clang_getOverloadedDecl.argtypes = [ci.Cursor, ctypes.c_uint]
ci.conf.lib.clang_getOverloadedDecl.restype = ci.Cursor
ci.conf.lib.clang_getOverloadedDecl.errcheck = ci.Cursor.from_result


def overloads(cursor):
    return [ci.conf.lib.clang_getOverloadedDecl(cursor, i)
            for i in range(ci.conf.lib.clang_getNumOverloadedDecls(cursor))]


# The template a function is an instantiation of, and the methods a method overrides.
ci.conf.lib.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
ci.conf.lib.clang_getSpecializedCursorTemplate.restype = ci.Cursor
ci.conf.lib.clang_getSpecializedCursorTemplate.errcheck = ci.Cursor.from_result
ci.conf.lib.clang_getOverriddenCursors.argtypes = [ci.Cursor, ctypes.POINTER(ctypes.POINTER(ci.Cursor)),
                                                   ctypes.POINTER(ctypes.c_uint)]
ci.conf.lib.clang_getOverriddenCursors.restype = None
ci.conf.lib.clang_disposeOverriddenCursors.argtypes = [ctypes.POINTER(ci.Cursor)]
ci.conf.lib.clang_disposeOverriddenCursors.restype = None


def template_of(cursor):
    t = ci.conf.lib.clang_getSpecializedCursorTemplate(cursor)
    return t if t is not None and not t.kind.is_invalid() else None


def overridden(cursor):
    found = ctypes.POINTER(ci.Cursor)()
    n = ctypes.c_uint()
    ci.conf.lib.clang_getOverriddenCursors(cursor, ctypes.byref(found), ctypes.byref(n))
    usrs = [found[i].get_usr() for i in range(n.value)]
    if n.value:
        ci.conf.lib.clang_disposeOverriddenCursors(found)
    return usrs


# The client program, as the build names its output.
CLIENT_PROGRAM = "bin/corvanel"
# The binding's own definition of the wait it offers.
NOT_CLIENT = ("rimefold/sync.h",)

FUNCTIONS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION, K.FUNCTION_TEMPLATE}
LOOPS = {K.FOR_STMT, K.WHILE_STMT, K.DO_STMT, K.CXX_FOR_RANGE_STMT}
CLASSES = {K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}

REMOTE_OBJECT_CALLS = {"ice_isA", "ice_ping", "ice_ids", "ice_id", "ice_getConnection", "ice_flushBatchRequests",
                       "ice_invoke"}
FUTURE_WAITS = {
    "std::future": {"get", "wait", "wait_for", "wait_until"},
    "std::shared_future": {"get", "wait", "wait_for", "wait_until"},
    "std::__basic_future": {"get", "wait", "wait_for", "wait_until", "_M_get_result"},
    "QFuture": {"result", "results", "resultAt", "waitForFinished", "operator type-parameter-0-0", "get"},
    "QFutureWatcher": {"result", "resultAt", "waitForFinished"},
    "QFutureWatcherBase": {"waitForFinished"},
    "QFutureInterface": {"result", "resultReference", "results", "waitForFinished", "waitForResult"},
    "QFutureInterfaceBase": {"waitForFinished", "waitForResult", "waitForResume", "waitForNextResult"},
    "QFutureSynchronizer": {"waitForFinished", "setFuture", "~QFutureSynchronizer"},
}
THREAD_WAITS = {
    "QThread": {"wait"},
    "QThreadPool": {"waitForDone"},
    "std::thread": {"join"},
}
CONDITION_WAITS = {
    "std::condition_variable": {"wait", "wait_for", "wait_until"},
    "std::condition_variable_any": {"wait", "wait_for", "wait_until"},
    "QWaitCondition": {"wait"},
    "QSemaphore": {"acquire"},
}
# Ice's local calls that wait on the network or on other threads: the router's server
# proxy asked for the adapter, a communicator's or adapter's end with its dispatches.
ICE_BLOCKING = {"Ice::Communicator::createObjectAdapterWithRouter", "Ice::Communicator::destroy",
                "Ice::Communicator::waitForShutdown", "Ice::ObjectAdapter::destroy",
                "Ice::ObjectAdapter::waitForDeactivate", "Ice::ObjectAdapter::waitForHold",
                "Ice::Connection::flushBatchRequests"}
SLEEPS = {"QThread::sleep", "QThread::msleep", "QThread::usleep", "std::this_thread::sleep_for",
          "std::this_thread::sleep_until", "sleep", "usleep", "nanosleep", "clock_nanosleep"}
# Calls that run what they are given on another thread: what a lambda passed to them
# does is not the calling thread's wait.
THREAD_STARTS = {"std::thread::thread", "std::jthread::jthread", "std::async", "Rimefold::runInPool",
                 "QtConcurrent::run", "QThread::create", "QThreadPool::start", "QThreadPool::tryStart"}
PROCESS_EVENTS = {"QCoreApplication::processEvents", "QEventLoop::processEvents",
                  "QAbstractEventDispatcher::processEvents"}


# The sources the client links (set by the reader of each unit): its headers are any of
# the tree's outside the tests.
CLIENT_SOURCES = set()


def is_client(rel):
    if not rel or rel in NOT_CLIENT or rel.startswith(("../", "tests/")) or "/tests/" in rel:
        return False
    if rel.endswith(".h"):
        return True
    return rel.endswith(".cpp") and rel in CLIENT_SOURCES


class Reader:
    def __init__(self, source_dir, build_dir):
        self.source_dir = os.path.realpath(source_dir)
        self.build_dir = os.path.realpath(build_dir) + os.sep
        self.gen_dir = os.path.join(os.path.realpath(build_dir), "gen") + os.sep
        self.rel_cache = {}
        self.qual_cache = {}
        self.proxy_cache = {}
        self.lines = {}
        self.waits = {}
        self.functions = {}   # usr -> {"waits": [(wait, conditions)], "calls": [...]}
        self.calls = []
        self.renames = {}
        self.called_now = set()
        # What may be called through a variable, field or parameter (its key): the
        # functions stored in it, and the keys of what it was copied from.
        self.bindings = {}
        # method usr -> the usrs of the methods it overrides
        self.overrides = {}
        # The instantiations whose bodies are read after the unit's own code.
        self.instantiations = []
        self.instantiated = set()

    def rel(self, name):
        if name is None:
            return None
        r = self.rel_cache.get(name)
        if r is None:
            real = os.path.realpath(name)
            if real in self.renames:
                r = self.renames[real]
            elif real.startswith(self.build_dir):
                # Generated code (moc, uic, slice2cpp) is no source of the tree.
                r = ""
            elif real.startswith(self.source_dir + os.sep):
                r = real[len(self.source_dir) + 1:]
            else:
                r = ""
            self.rel_cache[name] = r
        return r

    def file_of(self, cursor):
        f = cursor.location.file
        return self.rel(f.name) if f else None

    def text(self, path, line):
        lines = self.lines.get(path)
        if lines is None:
            try:
                with open(path, encoding="utf-8", errors="replace") as fh:
                    lines = fh.read().split("\n")
            except OSError:
                lines = []
            self.lines[path] = lines
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""

    def qualname(self, cursor):
        if cursor is None:
            return ""
        key = cursor.hash
        q = self.qual_cache.get(key)
        if q is None:
            parts = []
            c = cursor
            while c is not None and c.kind != K.TRANSLATION_UNIT:
                name = c.spelling
                # libstdc++'s versioned and inline namespaces are not part of the name.
                if name and not (c.kind == K.NAMESPACE and (name.startswith("_") or name == "__cxx11")):
                    parts.append(name)
                c = c.semantic_parent
            q = "::".join(reversed(parts))
            self.qual_cache[key] = q
        return q

    def class_name(self, cursor):
        """Class::method without namespaces: how the list names a place."""
        parts = [cursor.spelling]
        c = cursor.semantic_parent
        while c is not None and c.kind in CLASSES | {K.CLASS_TEMPLATE}:
            parts.append(c.spelling)
            c = c.semantic_parent
        return "::".join(re.sub(r"<.*>$", "", p) for p in reversed(parts))

    def is_proxy(self, cls):
        if cls is None:
            return False
        key = cls.get_usr() or cls.hash
        known = self.proxy_cache.get(key)
        if known is not None:
            return known
        self.proxy_cache[key] = False
        q = self.qualname(cls)
        result = q in ("Ice::ObjectPrx", "Ice::Proxy")
        if not result:
            for child in cls.get_children():
                if child.kind == K.CXX_BASE_SPECIFIER:
                    base = child.referenced or child.type.get_declaration()
                    if base is not None and self.is_proxy(base):
                        result = True
                        break
        self.proxy_cache[key] = result
        return result

    # -- what a call is

    def kind_of_call(self, call, callee, in_loop):
        name = callee.spelling
        q = self.qualname(callee)
        parent = callee.semantic_parent
        pq = self.qualname(parent) if parent is not None else ""
        decl_file = callee.location.file.name if callee.location.file else ""
        if name == "sync" and decl_file.endswith("rimefold/sync.h"):
            return "sync"
        if name.endswith("Sync") and os.path.realpath(decl_file).startswith(self.gen_dir):
            return "proxy Sync"
        if name == "checkedCast" and q.startswith("Ice::"):
            return "checkedCast"
        if callee.kind == K.CXX_METHOD and parent is not None and parent.kind in CLASSES:
            if pq == "Ice::ObjectPrx":
                if name in REMOTE_OBJECT_CALLS:
                    return "plain Ice call"
            elif pq != "Ice::Proxy" and self.is_proxy(parent):
                if not (callee.is_static_method() or name.endswith("Async") or name.startswith(("ice_", "_iceI_"))
                        or name.startswith("operator")):
                    return "plain Ice call"
            for table, kind in ((FUTURE_WAITS, "future wait"), (THREAD_WAITS, "thread wait"),
                                (CONDITION_WAITS, "condition wait")):
                if name in table.get(pq, ()):
                    return kind
            if pq == "QEventLoop" and name == "exec":
                return "event loop"
            if name.startswith("waitFor") and (pq.startswith("Q") or pq.startswith("Ice::")):
                return "blocking wait"
        if callee.kind == K.DESTRUCTOR and pq == "QFutureSynchronizer":
            return "future wait"
        if q.startswith("QtConcurrent::blocking"):
            return "future wait"
        if q in ICE_BLOCKING:
            return "plain Ice call"
        if q in SLEEPS:
            return "sleep"
        if q in PROCESS_EVENTS:
            if in_loop or any(t.spelling == "WaitForMoreEvents" for t in call.get_tokens()):
                return "processEvents loop"
        return None

    def kind_of_dependent_call(self, call):
        """A call in a template whose callee depends on a template parameter: named by its
        object's declared type."""
        children = list(call.get_children())
        if not children:
            return None
        head = children[0]
        while head.kind == K.UNEXPOSED_EXPR and list(head.get_children()):
            head = next(head.get_children())
        if head.kind == K.MEMBER_REF_EXPR:
            objects = list(head.get_children())
            if not objects:
                return None
            # A member of a dependent type has no spelling of its own: its last token.
            name = head.spelling or ([t.spelling for t in head.get_tokens()] or [""])[-1]
            spelled = objects[0].type.get_canonical().spelling
            spelled = re.sub(r"^(const\s+)?", "", spelled)
            for prefix, kind, table in (("std::future<", "future wait", FUTURE_WAITS["std::future"]),
                                        ("std::shared_future<", "future wait", FUTURE_WAITS["std::shared_future"]),
                                        ("QFuture<", "future wait", FUTURE_WAITS["QFuture"]),
                                        ("QFutureWatcher<", "future wait", FUTURE_WAITS["QFutureWatcher"])):
                if spelled.startswith(prefix) and name in table:
                    return kind
            if name in REMOTE_OBJECT_CALLS:
                return "plain Ice call"
        else:
            while head.kind == K.DECL_REF_EXPR and not head.spelling and list(head.get_children()):
                head = next(head.get_children())
            if head.kind == K.OVERLOADED_DECL_REF and head.spelling == "sync":
                for decl in overloads(head):
                    if decl.location.file and decl.location.file.name.endswith("rimefold/sync.h"):
                        return "sync"
        return None

    # -- the walk

    def add_wait(self, cursor, ctx, kind, callee=None):
        loc = cursor.location
        if loc.file is None:
            return
        rel = self.rel(loc.file.name)
        if not is_client(rel):
            return
        key = (rel, loc.line, loc.column, kind)
        if key in self.waits:
            # The same code read again as another instantiation: a wait of that one too.
            if ctx["usr"] and not ctx["lambda"]:
                self.functions.setdefault(ctx["usr"], []).append((self.waits[key], tuple(ctx["conditions"])))
            return
        wait = {"file": rel, "line": loc.line, "col": loc.column, "place": ctx["place"], "kind": kind,
                "text": self.text(loc.file.name, loc.line)}
        if callee:
            wait["callee"] = callee
        self.waits[key] = wait
        if ctx["usr"] and not ctx["lambda"]:
            self.functions.setdefault(ctx["usr"], []).append((wait, tuple(ctx["conditions"])))

    def key_of(self, ref, ctx):
        """The binding key of a variable, field or parameter."""
        if ref is None:
            return None
        if ref.kind == K.PARM_DECL:
            usr = ref.get_usr()
            if usr in ctx["params"] and ctx["usr"]:
                return f"param:{ctx['usr']}#{ctx['params'].index(usr)}"
            return None
        if ref.kind in (K.VAR_DECL, K.FIELD_DECL):
            return ref.get_usr() or None
        return None

    def stored(self, expr, ctx, out, skip=None):
        """What an expression may hand on to be called later: the functions it names
        (not those it calls), and the keys of the variables it reads; a lambda's body
        is its own."""
        kind = expr.kind
        if kind == K.LAMBDA_EXPR:
            return out
        if kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
            ref = expr.referenced
            if ref is not None:
                if ref.kind in FUNCTIONS:
                    usr = ref.get_usr()
                    if usr and usr != skip:
                        out.add(usr)
                else:
                    key = self.key_of(ref, ctx)
                    if key:
                        out.add("key:" + key)
        if kind == K.CALL_EXPR:
            callee = expr.referenced
            callee_usr = callee.get_usr() if callee is not None and callee.kind in FUNCTIONS else None
            # What std::bind and std::mem_fn are given they hand on; what any other
            # call names in its callee position it calls.
            if callee_usr and self.qualname(callee) in ("std::bind", "std::mem_fn", "std::ref", "std::cref"):
                callee_usr = None
            for child in expr.get_children():
                self.stored(child, ctx, out, callee_usr)
            return out
        for child in expr.get_children():
            self.stored(child, ctx, out, skip)
        return out

    def bind(self, key, expr, ctx):
        if key:
            found = self.stored(expr, ctx, set())
            if found:
                self.bindings.setdefault(key, set()).update(found)

    def indirect_call(self, cursor, callee, ctx):
        """A call through a std::function, a binder, or a pointer: what it may call."""
        children = list(cursor.get_children())
        if not children:
            return None
        if callee is not None and callee.kind in FUNCTIONS:
            # operator() of std::function or of what std::bind or std::mem_fn made: its object.
            if not (callee.spelling == "operator()" and self.qualname(callee.semantic_parent).startswith("std::")):
                return None
            head = children[0]
        elif callee is not None and callee.kind in (K.VAR_DECL, K.FIELD_DECL, K.PARM_DECL):
            head = children[0]
        elif callee is None:
            # A member-function pointer's call: (object.*pointer)(...).
            head = children[0]
            while head.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and list(head.get_children()):
                head = next(head.get_children())
            if head.kind != K.BINARY_OPERATOR:
                return None
        else:
            return None
        targets = self.stored(head, ctx, set())
        return targets or None

    def visit_call(self, cursor, ctx):
        callee = cursor.referenced
        kind = None
        if callee is not None and callee.kind in FUNCTIONS and self.qualname(callee) in THREAD_STARTS:
            return dict(ctx, elsewhere=True)
        targets = self.indirect_call(cursor, callee, ctx)
        if targets:
            self.calls.append({"at": cursor, "ctx": dict(ctx, conditions=tuple(ctx["conditions"])), "callee": None,
                               "targets": sorted(targets), "name": cursor.spelling or "(indirect)", "args": [],
                               "defaults": [], "loc": (cursor.location.file.name if cursor.location.file else None,
                                                       cursor.location.line, cursor.location.column)})
            return ctx
        if callee is not None and callee.kind in FUNCTIONS:
            self.note_instantiation(callee)
            if callee.spelling == "operator=" and self.qualname(callee.semantic_parent) == "std::function":
                children = list(cursor.get_children())
                if len(children) >= 3:
                    target = children[0]
                    while target.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and list(target.get_children()):
                        target = next(target.get_children())
                    self.bind(self.key_of(target.referenced, ctx), children[-1], ctx)
            kind = self.kind_of_call(cursor, callee, ctx["loops"] > 0)
            usr = callee.get_usr()
            if usr and kind is None:
                defaults = [default_bool(p) for p in callee.get_arguments()]
                args = []
                for i, a in enumerate(cursor.get_arguments()):
                    # What a parameter is given may be called through it.
                    self.bind(f"param:{usr}#{i}", a, ctx)
                    # An argument left out is its default, which has no tokens at the call.
                    spelled = next(iter(a.get_tokens()), None) is not None
                    args.append(literal_bool(a) if spelled else (defaults[i] if i < len(defaults) else None))
                self.calls.append({"at": cursor, "ctx": dict(ctx, conditions=tuple(ctx["conditions"])),
                                   "callee": usr, "virtual": self.is_virtual_call(cursor, callee),
                                   "name": self.class_name(callee), "args": args,
                                   "defaults": defaults, "loc": (cursor.location.file.name if cursor.location.file
                                                                 else None, cursor.location.line,
                                                                 cursor.location.column)})
        elif callee is None or callee.kind == K.OVERLOADED_DECL_REF:
            kind = self.kind_of_dependent_call(cursor)
        if kind:
            self.add_wait(cursor, ctx, kind)
        return ctx

    def note_instantiation(self, callee):
        """A function instantiated from a template of the client: its body is read as
        libclang instantiated it, as a function of its own."""
        usr = callee.get_usr()
        if not usr or usr in self.instantiated or template_of(callee) is None:
            return
        self.instantiated.add(usr)
        # An implicit instantiation is its own definition; libclang names no other.
        definition = callee if callee.is_definition() else callee.get_definition()
        if definition is not None and definition.location.file is not None \
                and is_client(self.rel(definition.location.file.name)):
            self.instantiations.append(definition)

    def is_virtual_call(self, call, callee):
        """A call of a virtual method that dispatches: not one spelt Class::method."""
        if callee.kind != K.CXX_METHOD or not callee.is_virtual_method():
            return False
        head = next(iter(call.get_children()), None)
        while head is not None and head.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
            head = next(iter(head.get_children()), None)
        if head is None or head.kind != K.MEMBER_REF_EXPR:
            return False
        tokens = [t.spelling for t in head.get_tokens()]
        return not (len(tokens) >= 2 and tokens[-2] == "::")

    def visit(self, cursor, ctx):
        kind = cursor.kind
        if kind == K.CXX_METHOD:
            bases = overridden(cursor)
            if bases:
                self.overrides.setdefault(cursor.get_usr(), set()).update(bases)
        if kind in (K.VAR_DECL, K.FIELD_DECL):
            # What it is initialised with may be called through it.
            for child in cursor.get_children():
                if child.kind not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF, K.PARM_DECL):
                    self.bind(self.key_of(cursor, ctx), child, ctx)
        if kind == K.BINARY_OPERATOR:
            parts = list(cursor.get_children())
            if len(parts) == 2:
                after = [t.spelling for t in cursor.get_tokens() if t.extent.start.offset >= parts[0].extent.end.offset]
                if after[:1] == ["="]:
                    target = parts[0]
                    while target.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and list(target.get_children()):
                        target = next(target.get_children())
                    self.bind(self.key_of(target.referenced, ctx), parts[1], ctx)
        if kind in FUNCTIONS and cursor.is_definition():
            params = [p.get_usr() for p in cursor.get_arguments()]
            ctx = {"place": self.class_name(cursor), "usr": cursor.get_usr(), "params": params, "lambda": False,
                   "loops": 0, "conditions": [], "elsewhere": False}
            if kind == K.CONSTRUCTOR:
                children = list(cursor.get_children())
                for member, init in zip(children, children[1:]):
                    if member.kind == K.MEMBER_REF and member.referenced is not None:
                        self.bind(member.referenced.get_usr(), init, ctx)
        elif kind in CLASSES:
            ctx = dict(ctx, **{"place": self.class_name(cursor), "usr": None, "params": [], "lambda": False})
        elif kind == K.LAMBDA_EXPR:
            # A lambda called where it is made runs now, as the function's own code.
            if cursor.hash not in self.called_now:
                ctx = dict(ctx, **{"lambda": True, "loops": 0, "conditions": []})
        elif kind == K.CALL_EXPR and not ctx.get("elsewhere"):
            head = next(iter(cursor.get_children()), None)
            while head is not None and head.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
                head = next(iter(head.get_children()), None)
            if head is not None and head.kind == K.LAMBDA_EXPR:
                self.called_now.add(head.hash)
            ctx = self.visit_call(cursor, ctx)
        elif kind == K.DECL_REF_EXPR:
            ref = cursor.referenced
            if (ref is not None and ref.kind == K.ENUM_CONSTANT_DECL and ref.spelling == "BlockingQueuedConnection"
                    and self.qualname(ref).startswith("Qt::")):
                if not ctx.get("elsewhere"):
                    self.add_wait(cursor, ctx, "blocking connection")
        elif kind in LOOPS:
            ctx = dict(ctx, loops=ctx["loops"] + 1)
        elif kind == K.IF_STMT and not ctx["lambda"]:
            parts = list(cursor.get_children())
            if len(parts) >= 2:
                index = parameter_index(parts[0], ctx["params"])
                self.visit(parts[0], ctx)
                if index is not None:
                    self.visit(parts[1], dict(ctx, conditions=ctx["conditions"] + [index]))
                else:
                    self.visit(parts[1], ctx)
                for rest in parts[2:]:
                    self.visit(rest, ctx)
                return
        for child in cursor.get_children():
            self.visit(child, ctx)

    def visit_top(self, cursor, seen):
        """Declarations of client files only: a namespace is entered where a client file
        opens it; whatever the system's and libraries' headers declare is passed by."""
        top = {"place": "", "usr": None, "params": [], "lambda": False, "loops": 0, "conditions": []}
        for child in cursor.get_children():
            f = child.location.file
            if f is None:
                continue
            rel = self.rel(f.name)
            if not is_client(rel):
                continue
            if child.kind == K.NAMESPACE:
                self.visit_top(child, seen)
                continue
            key = (rel, child.location.offset, child.kind.value)
            if key in seen:
                continue
            seen.add(key)
            self.visit(child, top)

    def visit_instantiations(self):
        top = {"place": "", "usr": None, "params": [], "lambda": False, "loops": 0, "conditions": []}
        while self.instantiations:
            self.visit(self.instantiations.pop(), top)


def literal_bool(expr):
    """True, False or None (not a literal) for an argument."""
    e = expr
    while e is not None and e.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
        children = list(e.get_children())
        e = children[0] if children else None
    if e is not None and e.kind == K.CXX_BOOL_LITERAL_EXPR:
        tokens = [t.spelling for t in e.get_tokens()]
        return tokens[:1] == ["true"]
    return None


def default_bool(param):
    for child in param.get_children():
        if child.kind in (K.CXX_BOOL_LITERAL_EXPR, K.UNEXPOSED_EXPR):
            value = literal_bool(child)
            if value is not None:
                return value
    return None


def parameter_index(cond, params):
    e = cond
    while e is not None and e.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
        children = list(e.get_children())
        e = children[0] if children else None
    if e is not None and e.kind == K.DECL_REF_EXPR and e.referenced is not None \
            and e.referenced.kind == K.PARM_DECL:
        usr = e.referenced.get_usr()
        if usr in params:
            return params.index(usr)
    return None


# The flags of a unit that say what its code means (macros, include paths, the language,
# the sanitizer's features); the rest (warnings, code generation, GCC's own) are the
# compiler's, and a GCC flag libclang does not know would fail the parse.
KEPT_FLAGS = ("-D", "-U", "-I", "-std=", "-fsanitize=", "-O", "-pthread", "-fexceptions", "-fno-exceptions",
              "-frtti", "-fno-rtti", "-fPIC", "-fpic", "-fPIE", "-fpie")
KEPT_WITH_VALUE = ("-D", "-U", "-I", "-isystem", "-iquote", "-idirafter", "-include")


def is_precompiled(header):
    return os.path.basename(header).startswith("cmake_pch.")


def unit_args(entry):
    """The unit's flags for libclang: without its precompiled header, which only the
    compiler that made it reads (GCC's .gch is no PCH of clang's, and a clang PCH goes
    stale with any header it holds); its header's text is included instead."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    i = 1
    while i < len(args):
        a = args[i]
        value = args[i + 1] if i + 1 < len(args) else ""
        if a == "-Xclang":
            # clang's precompiled header: -Xclang -include-pch -Xclang FILE, then
            # -Xclang -include -Xclang HEADER.
            if value in ("-include-pch", "-include") and i + 3 < len(args):
                header = args[i + 3]
                if value == "-include" and not header.endswith((".pch", ".gch")):
                    out += ["-Xclang", "-include", "-Xclang", header]
                i += 4
            else:
                i += 2
            continue
        if a in KEPT_WITH_VALUE and value:
            if a == "-include" and is_precompiled(value):
                # Read as text: the driver would take HEADER.gch beside it for a PCH.
                out += ["-Xclang", "-include", "-Xclang", value]
            else:
                out += [a, value]
            i += 2
            continue
        if a in ("-o", "-MF", "-MT", "-MQ", "-x", "-Xlinker", "-Xassembler"):
            i += 2
            continue
        if a != entry["file"] and a.startswith(KEPT_FLAGS):
            out.append(a)
        i += 1
    # Warnings are the build's to give; this reading needs the code only.
    return out + ["-Wno-everything", "-ferror-limit=0"]


def linked_objects(build_dir, program):
    """The object files `program` links, its own and those of the build's libraries it
    links, in turn, as build.ninja's link statements name them (relative to the build)."""
    statements = {}
    with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8") as fh:
        for line in fh:
            m = re.match(r"^build (.+?): CXX_\w+_LINKER__\S+ (.*)$", line.rstrip("\n"))
            if not m:
                continue
            inputs = m.group(2).split(" || ")[0]
            explicit, _, implicit = inputs.partition(" | ")
            for output in m.group(1).split():
                statements[output] = explicit.split() + implicit.split()
    objects, seen, todo = set(), set(), [program]
    while todo:
        target = todo.pop()
        if target in seen or target not in statements:
            continue
        seen.add(target)
        for item in statements[target]:
            if item.endswith(".o"):
                objects.add(item)
            else:
                todo.append(os.path.relpath(item, build_dir) if os.path.isabs(item) else item)
    return objects


def unit_output(entry):
    if "output" in entry:
        return entry["output"]
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    return args[args.index("-o") + 1] if "-o" in args else ""


def client_units(source_dir, build_dir, db):
    """(main file, flags, sources it compiles) of every unit the client program links."""
    objects = linked_objects(build_dir, CLIENT_PROGRAM)
    units = []
    for entry in db:
        if unit_output(entry) not in objects:
            continue
        path = entry["file"]
        if "/CMakeFiles/" in path and "/Unity/" in path:
            try:
                with open(path, encoding="utf-8") as fh:
                    included = re.findall(r'#include\s+"([^"]+)"', fh.read())
            except OSError:
                continue
            rels = [os.path.relpath(os.path.realpath(i), source_dir) for i in included]
        else:
            rels = [os.path.relpath(os.path.realpath(path), source_dir)]
        inside = os.path.relpath(os.path.realpath(build_dir), source_dir) + os.sep
        client = [r for r in rels if not r.startswith(("../", inside)) and r not in NOT_CLIENT
                  and "/tests/" not in r]
        if client:
            units.append((path, unit_args(entry), client))
    return units


def read_unit(job):
    source_dir, build_dir, path, args, renames, sources = job
    CLIENT_SOURCES.clear()
    CLIENT_SOURCES.update(sources)
    reader = Reader(source_dir, build_dir)
    reader.renames = {os.path.realpath(k): v for k, v in renames.items()}
    index = ci.Index.create()
    errors = []
    try:
        # A complete unit: only then does libclang instantiate the templates it uses.
        tu = index.parse(path, args=args)
    except ci.TranslationUnitLoadError:
        return {"waits": [], "functions": {}, "calls": [], "errors": [f"{path}: not parsed"], "bindings": {},
                "overrides": {}}
    for d in tu.diagnostics:
        if d.severity >= ci.Diagnostic.Error:
            errors.append(f"{d.location.file}:{d.location.line}: {d.spelling}")
    reader.visit_top(tu.cursor, set())
    reader.visit_instantiations()
    del tu
    calls = []
    for c in reader.calls:
        ctx = c["ctx"]
        f, line, col = c["loc"]
        rel = reader.rel(f) if f else None
        if not is_client(rel):
            continue
        calls.append({"file": rel, "line": line, "col": col, "place": ctx["place"], "caller": ctx["usr"],
                      "lambda": ctx["lambda"], "conditions": list(ctx["conditions"]), "callee": c["callee"],
                      "targets": c.get("targets", []), "virtual": c.get("virtual", False),
                      "name": c["name"], "args": c["args"], "defaults": c["defaults"],
                      "text": reader.text(f, line)})
    functions = {usr: [(w["file"], w["line"], w["kind"], list(conds)) for w, conds in entries]
                 for usr, entries in reader.functions.items()}
    return {"waits": list(reader.waits.values()), "functions": functions, "calls": calls, "errors": errors[:20],
            "bindings": {k: sorted(v) for k, v in reader.bindings.items()},
            "overrides": {k: sorted(v) for k, v in reader.overrides.items()}}


def blocking_calls(waits, functions, calls, stops, bindings=None, overrides=None):
    """The calls of functions that wait, transitively: each a wait of its own."""
    bindings = bindings or {}
    overriders = {}
    for derived, bases in (overrides or {}).items():
        for base in bases:
            overriders.setdefault(base, set()).add(derived)

    def below(usr):
        """The overrides of a method, in turn."""
        out, todo = set(), [usr]
        while todo:
            for d in overriders.get(todo.pop(), ()):
                if d not in out:
                    out.add(d)
                    todo.append(d)
        return out

    def bound(targets):
        """The functions a call through a binding may reach."""
        out, seen, todo = set(), set(), list(targets)
        while todo:
            t = todo.pop()
            if t.startswith("key:"):
                if t not in seen:
                    seen.add(t)
                    todo += bindings.get(t[4:], ())
            else:
                out.add(t)
        return out

    # Per call: (callee, whether the call's arguments are its own) for every function it may reach.
    reach = []
    for call in calls:
        if call.get("targets"):
            reach.append([(usr, False) for usr in sorted(bound(call["targets"]))])
        else:
            callees = [(call["callee"], True)]
            if call.get("virtual"):
                callees += [(usr, True) for usr in sorted(below(call["callee"]))]
            reach.append(callees)
    key_of = lambda w: f"{w['file']}|{w['place']}|{w['kind']}"
    # usr -> the parameter indexes under whose truth it waits (empty: always).
    blocking = {}
    def join(usr, conditions):
        before = blocking.get(usr)
        now = frozenset(conditions)
        if before is None:
            blocking[usr] = now
            return True
        merged = before & now
        if merged != before:
            blocking[usr] = merged
            return True
        return False
    by_wait = {(w["file"], w["line"], w["kind"]): w for w in waits}
    for usr, entries in functions.items():
        for file, line, kind, conditions in entries:
            wait = by_wait.get((file, line, kind))
            if wait is not None and key_of(wait) not in stops:
                join(usr, conditions)
    found = {}
    changed = True
    while changed:
        changed = False
        for call, callees in zip(calls, reach):
            waits_here = False
            for usr, own_args in callees:
                conditions = blocking.get(usr)
                if conditions is None:
                    continue
                if not own_args:
                    waits_here = True
                    break
                waits_here = True
                for index in conditions:
                    value = call["args"][index] if index < len(call["args"]) else (
                        call["defaults"][index] if index < len(call["defaults"]) else None)
                    if value is False:
                        waits_here = False
                if waits_here:
                    break
            if not waits_here:
                continue
            site = (call["file"], call["line"], call["col"])
            wait = {"file": call["file"], "line": call["line"], "place": call["place"], "kind": "blocking call",
                    "text": call["text"], "callee": call["name"]}
            if site not in found:
                found[site] = wait
                changed = True
            if call["caller"] and not call["lambda"] and key_of(wait) not in stops:
                if join(call["caller"], call["conditions"]):
                    changed = True
    return list(found.values())


def main(argv):
    source_dir = os.path.realpath(argv[0])
    db_path = argv[1]
    jobs = 2
    stops = set()
    named = []
    i = 2
    while i < len(argv):
        if argv[i] == "--jobs":
            jobs = max(1, int(argv[i + 1]))
            i += 2
        elif argv[i] == "--stop":
            stops.add(argv[i + 1])
            i += 2
        elif argv[i] == "--unit":
            named.append(argv[i + 1])
            i += 2
        else:
            print(f"guiwaits.py: unknown argument {argv[i]}", file=sys.stderr)
            return 2
    with open(db_path, encoding="utf-8") as fh:
        db = json.load(fh)
    build_dir = os.path.dirname(os.path.realpath(db_path))
    units = client_units(source_dir, build_dir, db)
    if not units:
        print(f"guiwaits.py: no unit of {db_path} is linked into {CLIENT_PROGRAM}", file=sys.stderr)
        return 2
    for _, _, client in units:
        CLIENT_SOURCES.update(client)
    jobs_list = []
    if named:
        for item in named:
            rel, _, copy = item.partition("=")
            unit = next((u for u in units if rel in u[2]), None)
            if unit is None:
                print(f"guiwaits.py: no unit of the compile database compiles {rel}", file=sys.stderr)
                return 2
            original = os.path.join(source_dir, rel)
            path = copy or original
            # The copy reads its neighbours' headers as the original does.
            args = unit[1] + ["-iquote", os.path.dirname(original)]
            jobs_list.append((source_dir, build_dir, path, args, {path: rel} if copy else {}, frozenset(CLIENT_SOURCES)))
    else:
        jobs_list = [(source_dir, build_dir, path, args, {}, frozenset(CLIENT_SOURCES)) for path, args, _ in units]
    # The biggest units first, so that the last one does not run alone.
    jobs_list.sort(key=lambda j: -os.path.getsize(j[2]) if os.path.exists(j[2]) else 0)
    results = []
    if jobs > 1 and len(jobs_list) > 1:
        with ProcessPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(read_unit, jobs_list))
    else:
        results = [read_unit(j) for j in jobs_list]
    waits = {}
    functions = {}
    calls = {}
    errors = []
    bindings = {}
    overrides = {}
    for r in results:
        for key, found in r["bindings"].items():
            bindings.setdefault(key, set()).update(found)
        for usr, bases in r["overrides"].items():
            overrides.setdefault(usr, set()).update(bases)
        for w in r["waits"]:
            waits.setdefault((w["file"], w["line"], w.get("col", 0), w["kind"]), w)
        for usr, entries in r["functions"].items():
            known = functions.setdefault(usr, [])
            for e in entries:
                if e not in known:
                    known.append(e)
        for c in r["calls"]:
            calls.setdefault((c["file"], c["line"], c["col"], c["callee"]), c)
        errors += r["errors"]
    all_waits = list(waits.values())
    all_waits += blocking_calls(all_waits, functions, list(calls.values()), stops, bindings, overrides)
    files = set()
    for _, _, client in units:
        files.update(client)
    all_waits.sort(key=lambda w: (w["file"], w["line"], w["kind"]))
    json.dump({"units": [j[2] for j in jobs_list], "files": len(files), "waits": all_waits, "errors": errors},
              sys.stdout, indent=1)
    return 0


if __name__ == "__main__":
    sys.setrecursionlimit(20000)
    sys.exit(main(sys.argv[1:]))
