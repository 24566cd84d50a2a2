// tools/rimefoldgen.py run as the build runs it: deterministic output, and the
// conventions it enforces on Slice files. cmake/sliceoutline.py likewise: what it moves
// out of slice2cpp's headers, and the shapes it refuses.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The names follow the Slice file's base name: "master" gives masterProxies.h, masterServants.h,
// masterMetaTypes.h, masterOperations.h and masterQt.cpp. The determinism test compares just the
// names listed here, so a further kind of output stays uncompared until it is added.
const QStringList outputs(const QString& base)
{
    return {base + "Proxies.h", base + "Servants.h", base + "MetaTypes.h", base + "Operations.h", base + "Qt.cpp"};
}

struct GenRun
{
    // Stays -1 when the tool did not finish or ended in a crash, so neither a test that expects 0
    // nor one that expects a refusal with 1 can take that for its result.
    int exitCode = -1;
    QString errors;
};

// Runs the tool to its end and blocks the test meanwhile. Standard error is what comes back in
// `errors`; standard output is not looked at.
GenRun runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    GenRun run;
    // False after two minutes, but also when the program could not be started, so a wrong tool
    // path ends here too. Leaving the function then destroys the QProcess, which kills a process
    // that is still running.
    if (!p.waitForFinished(120000)) {
        run.errors = program + " did not finish";
        return run;
    }
    // QProcess's exit code has a meaning only after a normal exit, hence the check of the status
    // first.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.errors = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Generates `ice` (relative to `root`, which is also the include root) into `outDir`.
GenRun generate(const QString& root, const QString& ice, const QString& outDir, const QString& depfile = {},
                const QStringList& extra = {})
{
    // The program started is the Python interpreter, so the script's path has to be the first
    // argument.
    QStringList args{QStringLiteral(CORVANEL_RIMEFOLDGEN),
                     "--slice2cpp",
                     QStringLiteral(CORVANEL_SLICE2CPP),
                     "--moc",
                     QStringLiteral(CORVANEL_MOC),
                     "--source-root",
                     root,
                     "--output-dir",
                     outDir,
                     "--include-dir",
                     QFileInfo(ice).path() == "." ? QString() : QFileInfo(ice).path(),
                     "-I" + root,
                     "-I" + QStringLiteral(CORVANEL_SOURCE_DIR),
                     "-I" + QStringLiteral(CORVANEL_ICE_SLICE_DIR)};
    if (!depfile.isEmpty()) {
        args << "--depfile" << depfile;
    }
    // Extra options go before the Slice file, which stays the last argument and is passed with its
    // full path.
    args << extra << QDir(root).filePath(ice);
    return runTool(QStringLiteral(CORVANEL_PYTHON), args);
}

// A file that can't be opened gives a marker with its path instead of empty bytes. If two folders
// both lack an output, the markers differ by their paths, so comparing them still fails and the
// message shows which file was missing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

TEST(RimefoldGen, OutputIsByteForByteDeterministic)
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QString root = QStringLiteral(CORVANEL_SOURCE_DIR);
    // As the build runs it for the framework's library.
    const QStringList exported{"--dll-export", "STROVEX_EXPORT", "--export-header", "strovex/strovex_export.h"};
    // The build must have generated these two files already, since its copies under
    // gen/strovex/slice are the third side of the comparison. The export options have to match the
    // build's as well, or the copies would differ for that reason alone.
    for (const QString& ice :
         {QStringLiteral("strovex/slice/master.ice"), QStringLiteral("strovex/slice/filetransfer.ice")}) {
        const GenRun a = generate(root, ice, first.path(), {}, exported);
        const GenRun b = generate(root, ice, second.path(), {}, exported);
        ASSERT_EQ(a.exitCode, 0) << a.errors.toStdString();
        ASSERT_EQ(b.exitCode, 0) << b.errors.toStdString();
        // "strovex/slice/master.ice" becomes "master", the prefix of the output names.
        const QString base = QFileInfo(ice).completeBaseName();
        for (const QString& name : outputs(base)) {
            const QByteArray one = readAll(first.filePath(name));
            EXPECT_FALSE(one.isEmpty()) << name.toStdString();
            EXPECT_EQ(one, readAll(second.filePath(name))) << name.toStdString();
            // The build's copy was written elsewhere by the same generator: no path leaks in.
            EXPECT_EQ(one, readAll(QStringLiteral(CORVANEL_BINARY_DIR) + "/gen/strovex/slice/" + name))
                << name.toStdString();
        }
    }
}

// A Slice file t.ice in a temporary folder that doubles as source root and include root. Generated
// files land in its "out" subfolder, and the whole folder is deleted with the object, so the
// object must outlive the reading of the outputs.
class SliceFile
{
public:
    explicit SliceFile(const QByteArray& body)
    {
        QFile f(_dir.filePath("t.ice"));
        f.open(QIODevice::WriteOnly);
        f.write("#pragma once\n#include <rimefold/QtTypes.ice>\n#include <rimefold/Rimefold.ice>\n");
        f.write(body);
    }
    GenRun generate(const QString& depfile = {}, const QStringList& extra = {})
    {
        // The leading :: is needed: without it the name would find this member function, which
        // hides the free one.
        return ::generate(_dir.path(), "t.ice", _dir.filePath("out"), depfile, extra);
    }
    QString path(const QString& name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};

TEST(RimefoldGen, RefusesWhatBreaksTheConventions)
{
    struct Case
    {
        const char* name;
        QByteArray slice;
        // A part of the expected message, not the whole of it, so the tool may put a file name or
        // position around it.
        const char* error;
    };
    const Case cases[] = {
        {"bare string member", "module T { struct S { string s; } }", "member 's': bare 'string'"},
        {"bare string parameter", "module T { interface I { void f(string s); } }",
         "parameter 's' of 'f': bare 'string'"},
        {"bare string result", "module T { interface I { string f(); } }", "result of 'f': bare 'string'"},
        {"bare string sequence", "module T { sequence<string> L; }", "element of 'L': bare 'string'"},
        {"blank in a signature",
         "module T { [\"rimefold:signal:a(QString, QString)\"] interface I extends Rimefold::SignalEmitter {} }",
         "write the signature as Qt normalizes it"},
        {"reference in a signature",
         "module T { [\"rimefold:signal:a(const QString&)\"] interface I extends Rimefold::SignalEmitter {} }",
         "write the signature as Qt normalizes it"},
        {"unknown type in a signature",
         "module T { [\"rimefold:signal:a(T::Missing)\"] interface I extends Rimefold::SignalEmitter {} }",
         "unknown parameter type 'T::Missing'"},
        {"signal without emitter", "module T { [\"rimefold:signal:a()\"] interface I {} }",
         "does not derive from Rimefold::SignalEmitter"},
        {"unknown metadata", "module T { [\"rimefold:signals:a()\"] interface I extends Rimefold::SignalEmitter {} }",
         "unknown metadata 'rimefold:signals:a()'"},
        {"two signal bases",
         "module T { interface A extends Rimefold::SignalEmitter {} interface B extends Rimefold::SignalEmitter {}"
         " interface C extends A, B {} }",
         "two bases that push signals"},
    };
    // Each case gets its own folder, so no output of an earlier case can influence a later one.
    for (const auto& c : cases) {
        SliceFile file(c.slice);
        const GenRun run = file.generate();
        // A Python script that dies of an uncaught exception also exits with 1, so the code alone
        // does not prove a deliberate refusal. The message check after it does.
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.error))) << c.name << ": " << run.errors.toStdString();
    }
}

TEST(RimefoldGen, AcceptsExplicitStringsAndTheBindingModules)
{
    // The first two slices name the C++ type in metadata, on a member or on the sequence. The
    // third has the same bare string parameter that is refused in module T, and passes because of
    // its module's name.
    const QByteArray accepted[] = {
        "module T { struct S { [\"cpp:type:QString\"] string a; [\"cpp:type:string\"] string b; } }",
        "module T { [\"cpp:type:QList<QString>\"] sequence<string> L; }",
        "module RimefoldProbe { interface I { void f(string s); } }",
    };
    for (const auto& slice : accepted) {
        SliceFile file(slice);
        const GenRun run = file.generate();
        EXPECT_EQ(run.exitCode, 0) << slice.constData() << ": " << run.errors.toStdString();
    }
}

TEST(RimefoldGen, ANewSignalNeedsNothingButTheSliceFile)
{
    // The metadata names T::S before the struct is declared further down, so signatures must be
    // resolved against the whole file and not just what precedes them.
    SliceFile file("module T { [\"rimefold:signal:a(Ice::Long)\", \"rimefold:signal:b(T::S,QString)\"]\n"
                   "interface I extends Rimefold::SignalEmitter { void f(long id); } struct S { int x; } }");
    const GenRun run = file.generate(file.path("t.d"));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QByteArray proxies = readAll(file.path("out/tProxies.h"));
    // From "b(T::S,QString)" come two functions: the signal with its real types, and an invokable
    // that receives the struct as a QByteArray while the QString passes as it is.
    EXPECT_TRUE(proxies.contains("void b(T::S, QString);"));
    EXPECT_TRUE(proxies.contains("Q_INVOKABLE void _forward_b(QByteArray _0, QString _1);"));
    // Both layouts of the parameter list are accepted, on the same line or wrapped after the
    // parenthesis.
    EXPECT_TRUE(proxies.contains("fAsync(\n        long id,") || proxies.contains("fAsync(long id,"));
    // The wrapper list follows the Slice file too.
    EXPECT_TRUE(readAll(file.path("out/tOperations.h"))
                    .contains("#define RIMEFOLD_WRAPPERS_T_I(X) \\\n    X(::T::ProxyI, f)\n"));
    const QByteArray source = readAll(file.path("out/tQt.cpp"));
    // The servant side passes both spellings of the signature, typed and with the struct as bytes.
    // They are in Qt's normalized form, without the blank after the comma that the declaration in
    // the proxy header has.
    EXPECT_TRUE(source.contains("emitSignal(\"b(T::S,QString)\", \"b(QByteArray,QString)\", args);"));
    // moc names this data after the class, with :: turned into __, so T::ProxyI appears as
    // T__ProxyI. In the next check the doubled underscore has another origin: the class is called
    // _T_I and brings its own leading one.
    EXPECT_TRUE(source.contains("qt_meta_stringdata_T__ProxyI")); // moc ran on the proxies
    EXPECT_TRUE(source.contains("qt_meta_stringdata__T_I"));      // and on the servant bases

    // Every Slice file read is a dependency, so editing an included file regenerates too.
    const QByteArray deps = readAll(file.path("t.d"));
    EXPECT_TRUE(deps.contains("t.ice"));
    EXPECT_TRUE(deps.contains("rimefold/Rimefold.ice"));
    EXPECT_TRUE(deps.contains("rimefold/QtTypes.ice"));
}

TEST(RimefoldGen, DerivedInterfacesFollowTheirBaseOnBothSides)
{
    // Job declares the signal, while CloneJob adds just an operation and names its own servant
    // base. That way one file shows both the default base and a replaced one.
    SliceFile file(
        "module T {\n"
        "[\"rimefold:signal:progress(Ice::Int,Ice::Double)\"] interface Job extends Rimefold::SignalEmitter {}\n"
        "[\"rimefold:servant-base:T::JobI\", \"rimefold:servant-include:t/jobi.h\"]\n"
        "interface CloneJob extends Job { long clone(); } }");
    const GenRun run = file.generate();
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QByteArray proxies = readAll(file.path("out/tProxies.h"));
    EXPECT_TRUE(proxies.contains("class ProxyJob : public QRimeObjectProxy"));
    EXPECT_TRUE(proxies.contains("class ProxyCloneJob : public ::T::ProxyJob"));
    const QByteArray servants = readAll(file.path("out/tServants.h"));
    EXPECT_TRUE(servants.contains("class _T_Job : public QRimeObject, public virtual ::T::Job"));
    // The base named in the metadata takes the place QRimeObject has in _T_Job; the Slice
    // interface stays a virtual base in both classes.
    EXPECT_TRUE(servants.contains("class _T_CloneJob : public T::JobI, public virtual ::T::CloneJob"));
    EXPECT_TRUE(servants.contains("#include \"t/jobi.h\""));
    const QByteArray source = readAll(file.path("out/tQt.cpp"));
    // A derived proxy hands its typed proxy to its base as the base's type.
    EXPECT_TRUE(source.contains(": ::T::ProxyJob(::std::shared_ptr<::T::JobPrx>(prx), adapter)"));
}

TEST(RimefoldGen, ALibrarysExportMacroGoesOnEveryProxyAndServantBase)
{
    const QByteArray slice = "module T { [\"rimefold:signal:a(Ice::Long)\"]\n"
                             "interface I extends Rimefold::SignalEmitter { void f(); } }";
    SliceFile file(slice);
    // The empty first argument means no dependency file: generate() then leaves out --depfile.
    const GenRun run = file.generate({}, {"--dll-export", "T_EXPORT", "--export-header", "t/t_export.h"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QByteArray proxies = readAll(file.path("out/tProxies.h"));
    EXPECT_TRUE(proxies.contains("#include \"t/t_export.h\"\n"));
    EXPECT_TRUE(proxies.contains("class T_EXPORT ProxyI : public QRimeObjectProxy"));
    const QByteArray servants = readAll(file.path("out/tServants.h"));
    EXPECT_TRUE(servants.contains("#include \"t/t_export.h\"\n"));
    EXPECT_TRUE(servants.contains("class T_EXPORT _T_I : public QRimeObject, public virtual ::T::I"));
    // moc finds both classes behind the macro.
    const QByteArray source = readAll(file.path("out/tQt.cpp"));
    EXPECT_TRUE(source.contains("qt_meta_stringdata_T__ProxyI"));
    EXPECT_TRUE(source.contains("qt_meta_stringdata__T_I"));

    // The macro without the header that defines it would not compile: refused.
    SliceFile half(slice);
    // Uses a fresh folder with the same slice, so the missing header option is the one difference
    // from the run that succeeded.
    const GenRun refused = half.generate({}, {"--dll-export", "T_EXPORT"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.errors.contains("--dll-export and --export-header go together"))
        << refused.errors.toStdString();
}

// slice2cpp's output for a small interface, in a folder of its own.
class Slice2cppOutput
{
public:
    explicit Slice2cppOutput(const QStringList& extra = {})
    {
        QFile f(_dir.filePath("t.ice"));
        f.open(QIODevice::WriteOnly);
        // One small interface covers several shapes: f has a return value, an optional parameter
        // and an out parameter, while g returns nothing and takes no parameters.
        f.write(
            "module T { interface I { int f(long id, optional(1) string s, out long later); idempotent void g(); } }");
        // Needed here because f is still in scope while slice2cpp runs; without closing, the text
        // could still sit in the buffer and the tool would read an incomplete file.
        f.close();
        const GenRun run = runTool(QStringLiteral(CORVANEL_SLICE2CPP),
                                   QStringList{"--output-dir", _dir.path()} << extra << _dir.filePath("t.ice"));
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which GoogleTest
        // does not allow in a constructor. A test therefore goes on after a failure here.
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    }
    QString header() const { return _dir.filePath("t.h"); }
    QString source() const { return _dir.filePath("t.cpp"); }
    // Rewrites header() and source() in place, so a test that wants to compare with the state
    // before must read the files first.
    GenRun outline() const
    {
        return runTool(QStringLiteral(CORVANEL_PYTHON), {QStringLiteral(CORVANEL_SLICEOUTLINE), header(), source()});
    }

private:
    QTemporaryDir _dir;
};

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failure leaves this helper but not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(SliceOutline, MovesTheProxyCallsIntoTheSourceOnceAndKeepsTheFutureTemplates)
{
    Slice2cppOutput out;
    const GenRun run = out.outline();
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QByteArray header = readAll(out.header());
    EXPECT_TRUE(
        header.contains("    int f(long long int id, const Ice::optional<::std::string>& s, long long int& later, "
                        "const ::Ice::Context& context = ::Ice::noExplicitContext);\n"));
    // This piece of the synchronous call's body must be gone from the header, or the function
    // would be defined there as well as in the source.
    EXPECT_FALSE(header.contains("&IPrx::_iceI_f, id, s, context).get()"));
    // Templates are instantiated only where they are used: they stay in the header.
    EXPECT_TRUE(header.contains("auto fAsync("));
    EXPECT_TRUE(header.contains("_makePromiseOutgoing<I::FResult, P>"));

    const QByteArray source = readAll(out.source());
    // Defined once, without repeating the default arguments (which would not compile).
    EXPECT_TRUE(source.contains("auto T::IPrx::f(long long int id, const Ice::optional<::std::string>& s, "
                                "long long int& later, const ::Ice::Context& context) -> int\n{\n"));
    EXPECT_TRUE(source.contains("auto T::IPrx::g(const ::Ice::Context& context) -> void\n"));
    // The out parameter is filled from the result struct. The line is indented by four blanks here
    // and by eight in the header, as the body loses one level when it leaves the class.
    EXPECT_TRUE(source.contains("    later = _result.later;\n"));

    // The build may run it again over its own output: nothing changes.
    ASSERT_EQ(out.outline().exitCode, 0);
    // Compared with what the first run left, so a second run that appended the definitions again
    // would show up here.
    EXPECT_EQ(readAll(out.header()), header);
    EXPECT_EQ(readAll(out.source()), source);
}

TEST(SliceOutline, MovesTheCallsOfAnExportedProxyToo)
{
    // A library's Slice classes carry its export macro (slice2cpp --dll-export).
    Slice2cppOutput out({"--dll-export", "T_EXPORT"});
    // Checks the premise of the test: the macro stands between "class" and the proxy's name, so
    // the tool has to recognize the class in that form too.
    ASSERT_TRUE(readAll(out.header()).contains("class ICE_CLASS(T_EXPORT) IPrx : public virtual ::Ice::Proxy<"));
    const GenRun run = out.outline();
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    EXPECT_FALSE(readAll(out.header()).contains("&IPrx::_iceI_f, id, s, context).get()"));
    EXPECT_TRUE(readAll(out.source()).contains("auto T::IPrx::g(const ::Ice::Context& context) -> void\n"));
}

TEST(SliceOutline, RefusesAHeaderOfAnotherShapeAndLeavesBothFiles)
{
    struct Case
    {
        const char* name;
        // Text in slice2cpp's header that is replaced by `to` before the tool runs, which imitates
        // a header of another shape.
        QByteArray from;
        QByteArray to;
        const char* error;
    };
    // The first case swaps the default context for another expression, and the out parameter in
    // the text ties it to f. The second cuts a body line's indentation from eight blanks to two,
    // so it no longer lies as deep as the body it belongs to.
    const Case cases[] = {
        {"unknown default argument", "long long int& later, const ::Ice::Context& context = ::Ice::noExplicitContext)\n",
         "long long int& later, const ::Ice::Context& context = ::Ice::Context())\n", "unknown default argument"},
        {"body line outside the body", "\n        later = _result.later;\n", "\n  later = _result.later;\n",
         "unexpected line in an operation body"},
    };
    for (const auto& c : cases) {
        Slice2cppOutput out;
        QByteArray header = readAll(out.header());
        // If slice2cpp's text changed, the replacement would do nothing and the tool would see a
        // normal header. This stops the case with a clear reason instead.
        ASSERT_TRUE(header.contains(c.from)) << c.name;
        header.replace(c.from, c.to);
        writeAll(out.header(), header);
        const QByteArray source = readAll(out.source());

        const GenRun run = out.outline();
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.error))) << c.name << ": " << run.errors.toStdString();
        // The header must equal the altered one, not slice2cpp's original. Together with the
        // source check this demands that a refusal writes neither file: a header already stripped
        // of its bodies, beside a source without the definitions, would no longer link.
        EXPECT_EQ(readAll(out.header()), header) << c.name;
        EXPECT_EQ(readAll(out.source()), source) << c.name;
    }
}

} // namespace
