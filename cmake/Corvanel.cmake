# House rules for every target of the project.

set(CORVANEL_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${CORVANEL_GEN_DIR})

# lld links every program and library at a fraction of the CPU time of the default
# linker (bfd), which the test build's hundred links add up to; without it, the default.
# Not mold: Debian 12's mold (1.10) can lay a program's RELRO over its TLS segment, and
# the loader then refuses the program ("cannot apply additional memory protection").
find_program(CORVANEL_LLD ld.lld)
if(CORVANEL_LLD)
    add_link_options(-fuse-ld=lld)
endif()

add_library(corvanel_options INTERFACE)
target_compile_definitions(corvanel_options INTERFACE
    ICE_CPP11_MAPPING
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
    QT_NO_KEYWORDS)
target_compile_options(corvanel_options INTERFACE
    -Wall -Wextra -Wno-unused-parameter)
target_include_directories(corvanel_options INTERFACE
    ${PROJECT_SOURCE_DIR} ${CORVANEL_GEN_DIR})
if(CORVANEL_SANITIZE)
    target_compile_options(corvanel_options INTERFACE -fsanitize=${CORVANEL_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(corvanel_options INTERFACE -fsanitize=${CORVANEL_SANITIZE})
endif()
# Under ThreadSanitizer every program and library loads the exceptions' holder count ahead
# of libstdc++ (testsupport/tsanorder/exceptionrefs.cpp).
if(CORVANEL_SANITIZE STREQUAL "thread")
    add_library(corvanel_tsanexceptions SHARED ${PROJECT_SOURCE_DIR}/testsupport/tsanorder/exceptionrefs.cpp)
    target_compile_options(corvanel_tsanexceptions PRIVATE -Wall -Wextra)
    target_link_libraries(corvanel_tsanexceptions PRIVATE ${CMAKE_DL_LIBS})
    set_target_properties(corvanel_tsanexceptions PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
        AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(corvanel_options INTERFACE corvanel_tsanexceptions)
endif()
# Sanitized programs run several times slower: each CTest limit is this many times longer.
if(CORVANEL_SANITIZE)
    set(CORVANEL_TIMEOUT_FACTOR 4)
else()
    set(CORVANEL_TIMEOUT_FACTOR 1)
endif()

# corvanel_add_library(NAME SOURCES ... LINKS ... [PRIVATE_LINKS ...] [SLICE ...])
# One shared library per deliverable. Its symbols are hidden, inline functions too,
# except what carries the library's export macro: <NAME>_EXPORT (NAME in capitals), from
# the generated header "<name>/<name>_export.h" (name in lower case). Whole classes that
# other libraries or tests use carry it (class QSMCLIENT_EXPORT Session), free functions
# likewise; private classes and helpers never do.
include(GenerateExportHeader)
function(corvanel_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LINKS;PRIVATE_LINKS;SLICE" ${ARGN})
    if(A_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvanel_add_library(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
    endif()
    add_library(${name} SHARED ${A_SOURCES})
    target_link_libraries(${name} PUBLIC corvanel_options ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
    set_target_properties(${name} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    string(TOLOWER ${name} lower)
    string(TOUPPER ${name} upper)
    set(export_header ${CORVANEL_GEN_DIR}/${lower}/${lower}_export.h)
    generate_export_header(${name} BASE_NAME ${upper} EXPORT_FILE_NAME ${export_header})
    target_sources(${name} PRIVATE ${export_header})
    # The Slice classes and their Qt side carry the same macro (corvanel_slice).
    set_target_properties(${name} PROPERTIES
        CORVANEL_EXPORT_MACRO ${upper}_EXPORT CORVANEL_EXPORT_HEADER ${lower}/${lower}_export.h)
    if(A_SLICE)
        corvanel_slice(${name} ${A_SLICE})
    endif()
endfunction()

# corvanel_slice(TARGET file.ice ...)
# Compiles Slice files with slice2cpp, and their Qt side with tools/rimefoldgen.py, into
# the target that owns them. Generated code lives under ${CORVANEL_GEN_DIR}/<folder of
# the .ice>/ and is included as "<folder>/<Name>.h"; Slice files include each other as
# <folder>/<Name>.ice. In a library of corvanel_add_library the generated classes carry
# its export macro: exceptions, type ids, proxies and servant bases work across libraries.
function(corvanel_slice target)
    set(generated_cpp)
    set(generated_qt_cpp)
    get_target_property(export_macro ${target} CORVANEL_EXPORT_MACRO)
    get_target_property(export_header ${target} CORVANEL_EXPORT_HEADER)
    set(slice_export)
    set(qt_export)
    if(export_macro)
        set(slice_export --dll-export ${export_macro})
        set(qt_export --dll-export ${export_macro} --export-header ${export_header})
    endif()
    foreach(ice ${ARGN})
        get_filename_component(abs ${ice} ABSOLUTE)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
        get_filename_component(dir ${rel} DIRECTORY)
        get_filename_component(base ${rel} NAME_WE)
        set(outdir ${CORVANEL_GEN_DIR}/${dir})
        set(out_cpp ${outdir}/${base}.cpp)
        set(out_h ${outdir}/${base}.h)
        set(depfile ${outdir}/${base}.ice.d)
        add_custom_command(
            OUTPUT ${out_cpp} ${out_h}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
            COMMAND ${Ice_SLICE2CPP_EXECUTABLE} -I${PROJECT_SOURCE_DIR} -I${Ice_SLICE_DIRS}
                    --include-dir ${dir} --output-dir ${outdir} ${slice_export} ${abs}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/sliceoutline.py ${out_h} ${out_cpp}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/slicedeps.py
                    ${Ice_SLICE2CPP_EXECUTABLE} ${depfile} ${out_cpp}
                    -I${PROJECT_SOURCE_DIR} -I${Ice_SLICE_DIRS} ${abs}
            DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/slicedeps.py ${PROJECT_SOURCE_DIR}/cmake/sliceoutline.py
            DEPFILE ${depfile}
            COMMENT "slice2cpp ${rel}"
            VERBATIM)
        target_sources(${target} PRIVATE ${out_cpp} ${out_h})
        set_source_files_properties(${out_cpp} ${out_h} PROPERTIES SKIP_AUTOGEN ON)
        list(APPEND generated_cpp ${out_cpp})

        # The Qt side of the same file (tools/README.md): <Name>Proxies.h (client Qt
        # proxies and call wrappers), <Name>Servants.h (servant bases), <Name>MetaTypes.h
        # <Name>Operations.h (the wrappers as X-macros) and <Name>Qt.cpp, which already
        # holds the moc output of both headers.
        set(qt_outputs ${outdir}/${base}Proxies.h ${outdir}/${base}Servants.h
                       ${outdir}/${base}MetaTypes.h ${outdir}/${base}Operations.h ${outdir}/${base}Qt.cpp)
        add_custom_command(
            OUTPUT ${qt_outputs}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/rimefoldgen.py
                    --slice2cpp ${Ice_SLICE2CPP_EXECUTABLE} --moc $<TARGET_FILE:Qt5::moc>
                    --source-root ${PROJECT_SOURCE_DIR} --output-dir ${outdir}
                    --include-dir ${dir} --depfile ${outdir}/${base}.qt.d ${qt_export}
                    -I${PROJECT_SOURCE_DIR} -I${Ice_SLICE_DIRS} ${abs}
            DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/tools/rimefoldgen.py Qt5::moc
            DEPFILE ${outdir}/${base}.qt.d
            COMMENT "rimefoldgen ${rel}"
            VERBATIM)
        target_sources(${target} PRIVATE ${qt_outputs})
        set_source_files_properties(${qt_outputs} PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
        list(APPEND generated_qt_cpp ${outdir}/${base}Qt.cpp)
    endforeach()
    _corvanel_batch_sources(${target} ${target} ${generated_cpp})
    _corvanel_batch_sources(${target} ${target}_qt ${generated_qt_cpp})
endfunction()

# Every generated unit parses the Ice and generated headers again and instantiates
# their inline code again (10 to 35 s each): compile them in batches, one translation
# unit per batch, the slice2cpp units and the Qt units (whose file-local names are
# unique per Slice file) in batches of their own.
set(CORVANEL_SLICE_BATCH 8 CACHE STRING "Generated Slice units per translation unit (1: no batching)")
function(_corvanel_batch_sources target name)
    set(sources ${ARGN})
    if(CORVANEL_SLICE_BATCH LESS_EQUAL 1)
        set(sources)
    endif()
    list(LENGTH sources count)
    set(index 0)
    set(batch 0)
    while(index LESS count)
        set(text "// Generated: a batch of generated units compiled together.\n")
        set(members)
        foreach(k RANGE 1 ${CORVANEL_SLICE_BATCH})
            if(index LESS count)
                list(GET sources ${index} src)
                string(APPEND text "#include \"${src}\"\n")
                list(APPEND members ${src})
                math(EXPR index "${index} + 1")
            endif()
        endforeach()
        set(unity ${CORVANEL_GEN_DIR}/batches/${name}_${batch}.cpp)
        file(CONFIGURE OUTPUT ${unity} CONTENT "${text}")
        set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
        set_source_files_properties(${unity} PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON OBJECT_DEPENDS "${members}")
        target_sources(${target} PRIVATE ${unity})
        math(EXPR batch "${batch} + 1")
    endwhile()
endfunction()

# corvanel_unity(TARGET [BY_FOLDER] [BATCH n])
# Compiles a target's hand-written units together, in one translation unit or, with
# BY_FOLDER, one per source folder (area): two thirds of an Ice-heavy unit's time goes
# to instantiating the Ice and generated headers' inline code, which every unit pays
# again and a precompiled header does not save. BATCH splits each group into units of
# at most n sources, in the order the target lists them, so a large target still
# compiles in parallel and an edit rebuilds a few units, not the whole target. Only the
# target's sources at the call join a group; generated and moc units keep their own, as
# does a source marked SKIP_UNITY_BUILD_INCLUSION. Names local to a file must then be
# unique within its group.
function(corvanel_unity target)
    cmake_parse_arguments(A "BY_FOLDER" "BATCH" "" ${ARGN})
    if(A_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvanel_unity(${target}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC takes the included units for headers and warns about their file-local fixture
    # bases (TEST_F); each unit is still included once.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(sources ${target} SOURCES)
    foreach(src ${sources})
        if(NOT src MATCHES "\\.cpp$" OR IS_ABSOLUTE "${src}")
            continue()
        endif()
        get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
        if(skip)
            continue()
        endif()
        set(group ${target})
        get_filename_component(folder "${src}" DIRECTORY)
        if(A_BY_FOLDER AND folder)
            string(MAKE_C_IDENTIFIER "${target}_${folder}" group)
        endif()
        if(A_BATCH)
            if(NOT DEFINED members_${group})
                set(members_${group} 0)
            endif()
            math(EXPR batch "${members_${group}} / ${A_BATCH}")
            math(EXPR members_${group} "${members_${group}} + 1")
            set(group ${group}_${batch})
        endif()
        set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${group})
    endforeach()
endfunction()

# corvanel_precompile(TARGET <header> ...)
# Precompiles the Ice, generated Slice and Qt headers that nearly every unit of a heavy
# target includes: parsing them again costs 7 to 11 s a unit. Headers are named as the
# sources include them, in angle brackets (<Ice/Ice.h>, <common/slice/services/master.h>).
# A header listed here changes, and every unit of the target rebuilds. ccache caches
# these units only with the sloppiness scripts/build sets.
function(corvanel_precompile target)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # The moc unit holds only what the sources do not include: loading the header would
    # cost it seconds for nothing.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# corvanel_add_test(NAME SOURCES ... LINKS ... [LABELS ...] [TIMEOUT s] [COST s] [OWN_MAIN]
#                   [EXCEPT suite...])
# A GoogleTest executable registered with CTest, test by test (COST: each test's seconds
# on 2 busy cores, for a program of slow tests that CTest should start first). Without OWN_MAIN it
# uses the shared main, which holds a QCoreApplication. The suites named in EXCEPT are
# left to corvanel_test_suites, which registers them with properties of their own.
function(corvanel_add_test name)
    cmake_parse_arguments(A "OWN_MAIN" "TIMEOUT;COST" "SOURCES;LINKS;LABELS;EXCEPT" ${ARGN})
    if(A_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvanel_add_test(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
    endif()
    set(cost)
    if(A_COST)
        set(cost COST ${A_COST})
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${CORVANEL_TIMEOUT_FACTOR}")
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE corvanel_options ${A_LINKS} GTest::gtest GTest::gmock Qt5::Test)
    if(NOT A_OWN_MAIN)
        target_link_libraries(${name} PRIVATE corvanel_testmain)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    # Each test carries its program's name as a label: `ctest -L` selects whole suites
    # (scripts/test --sanitize=address).
    # QT_QPA_PLATFORM, CORVANEL_SOURCE_DIR and CORVANEL_BINARY_DIR are set by the shared
    # main (testsupport/testmain.cpp) when the environment lacks them. (A list-valued
    # ENVIRONMENT does not survive gtest_discover_tests, so there is no option for it.)
    set(filter)
    if(A_EXCEPT)
        _corvanel_suite_filter(filter ${A_EXCEPT})
        set(filter TEST_FILTER "-${filter}")
    endif()
    gtest_discover_tests(${name}
        ${filter}
        DISCOVERY_MODE PRE_TEST
        TEST_LIST ${name}_TESTS)
    _corvanel_discovered_properties(${name} TIMEOUT ${A_TIMEOUT} ${cost} LABELS ${name} ${A_LABELS})
endfunction()

# _corvanel_discovered_properties(NAME [TIMEOUT s] [COST s] [RESOURCE_LOCK lock] [LABELS label...]): sets the
# properties of the tests one gtest_discover_tests call named NAME found (its TEST_LIST
# NAME_TESTS), from a file CTest reads after theirs. Given through its PROPERTIES, a list
# such as the labels is flattened on the way: every label after the first was taken for
# a property name and lost, and so was what followed it. Each declaration is also kept
# for corvanel_check_test_labels.
function(_corvanel_discovered_properties name)
    cmake_parse_arguments(A "" "TIMEOUT;COST;RESOURCE_LOCK" "LABELS" ${ARGN})
    set(props TIMEOUT ${A_TIMEOUT})
    if(A_COST)
        list(APPEND props COST ${A_COST})
    endif()
    if(A_RESOURCE_LOCK)
        list(APPEND props RESOURCE_LOCK ${A_RESOURCE_LOCK})
    endif()
    list(JOIN props " " props)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${file}"
        "if(${name}_TESTS)\n"
        "    set_tests_properties(\${${name}_TESTS} PROPERTIES ${props} LABELS \"${A_LABELS}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
    list(JOIN A_LABELS "," labels)
    set_property(GLOBAL APPEND PROPERTY CORVANEL_DECLARED_TESTS "${name} ${labels} ${A_COST}")
endfunction()

# corvanel_check_test_labels(): after every test is declared, the test test_labels_kept
# proves that each test of a declaration carries all of its labels and its cost, as CTest
# reads them (ctest --show-only=json-v1).
function(corvanel_check_test_labels)
    get_property(declared GLOBAL PROPERTY CORVANEL_DECLARED_TESTS)
    list(JOIN declared "\n" declared)
    file(WRITE "${PROJECT_BINARY_DIR}/declared-tests.txt" "${declared}\n")
    add_test(NAME test_labels_kept
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/checklabels.py ${CMAKE_CTEST_COMMAND}
                ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/declared-tests.txt)
    set_tests_properties(test_labels_kept PROPERTIES TIMEOUT 120 LABELS test_labels_kept)
endfunction()

# The GoogleTest filter of whole suites (typed and parameterised ones included).
function(_corvanel_suite_filter out)
    set(filter)
    foreach(suite ${ARGN})
        list(APPEND filter "${suite}.*" "${suite}/*" "*/${suite}.*" "*/${suite}/*")
    endforeach()
    list(JOIN filter ":" filter)
    set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# corvanel_test_suites(NAME PROGRAM SUITES suite... [LABELS ...] [TIMEOUT s] [COST s] [RESOURCE_LOCK lock])
# Registers the suites a corvanel_add_test program left out (EXCEPT) test by test, each
# test labelled NAME, with their own limit: a program may hold the files of several
# fixtures, compiled once, and keep the names and limits of their suites. COST, each
# test's seconds on 2 busy cores, has CTest start the slow ones first in a fresh clone.
# RESOURCE_LOCK: no two tests holding that lock run at once (tests that load the machine).
function(corvanel_test_suites name program)
    cmake_parse_arguments(A "" "TIMEOUT;COST;RESOURCE_LOCK" "SUITES;LABELS" ${ARGN})
    if(A_UNPARSED_ARGUMENTS OR NOT A_SUITES)
        message(FATAL_ERROR "corvanel_test_suites(${name}): needs SUITES, got ${ARGN}")
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${CORVANEL_TIMEOUT_FACTOR}")
    set(cost)
    if(A_COST)
        set(cost COST ${A_COST})
    endif()
    if(A_RESOURCE_LOCK)
        list(APPEND cost RESOURCE_LOCK ${A_RESOURCE_LOCK})
    endif()
    _corvanel_suite_filter(filter ${A_SUITES})
    gtest_discover_tests(${program}
        TEST_FILTER "${filter}"
        DISCOVERY_MODE PRE_TEST
        TEST_LIST ${name}_TESTS)
    _corvanel_discovered_properties(${name} TIMEOUT ${A_TIMEOUT} ${cost} LABELS ${name} ${A_LABELS})
endfunction()

# corvanel_add_bench(NAME SOURCES ... LINKS ... [EXPORTS] [DEFINITIONS ...] [DEPENDS ...]):
# executables that print their figures. EXPORTS: the program exports its symbols (the GUI
# library calls back into the main window linked into it). With CORVANEL_BENCH_CHECK (the
# test build) no program is built: the sources join one compile check of every benchmark
# (corvanel_bench_check), so they keep compiling without a program each parsing the same
# Ice, client and widget headers again.
function(corvanel_add_bench name)
    cmake_parse_arguments(A "EXPORTS" "" "SOURCES;LINKS;DEFINITIONS;DEPENDS" ${ARGN})
    if(A_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvanel_add_bench(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
    endif()
    if(CORVANEL_BENCH_CHECK)
        foreach(src ${A_SOURCES})
            get_filename_component(abs ${src} ABSOLUTE)
            set_property(GLOBAL APPEND PROPERTY CORVANEL_BENCH_SOURCES ${abs})
        endforeach()
        set_property(GLOBAL APPEND PROPERTY CORVANEL_BENCH_LINKS ${A_LINKS})
        set_property(GLOBAL APPEND PROPERTY CORVANEL_BENCH_DEFINITIONS ${A_DEFINITIONS})
        set_property(GLOBAL APPEND PROPERTY CORVANEL_BENCH_DEPENDS ${A_DEPENDS})
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE corvanel_options ${A_LINKS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    if(A_EXPORTS)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    endif()
    if(A_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
    endif()
    if(A_DEPENDS)
        add_dependencies(${name} ${A_DEPENDS})
    endif()
endfunction()

# corvanel_bench_check(): with CORVANEL_BENCH_CHECK, the object library bench_check
# compiles every benchmark's sources, most in one unit: the headers they include, each
# once, then each benchmark's own file inside a namespace of its own, so that the
# file-local names of two benchmarks never meet. One file may reopen a namespace of the
# product (a test's friend): it stays outside. A file with a QObject of its own (its
# .moc) compiles alone. It
# proves the benchmarks compile, with the test build's warnings; the optimised build of
# bench/README.md links and runs them.
function(corvanel_bench_check)
    if(NOT CORVANEL_BENCH_CHECK)
        return()
    endif()
    get_property(sources GLOBAL PROPERTY CORVANEL_BENCH_SOURCES)
    get_property(links GLOBAL PROPERTY CORVANEL_BENCH_LINKS)
    get_property(definitions GLOBAL PROPERTY CORVANEL_BENCH_DEFINITIONS)
    get_property(depends GLOBAL PROPERTY CORVANEL_BENCH_DEPENDS)
    list(REMOVE_DUPLICATES sources)
    # An object library takes the libraries' headers and definitions, not link options.
    list(TRANSFORM links REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$" "\\1")
    list(FILTER links EXCLUDE REGEX "^-Wl,")
    list(REMOVE_DUPLICATES links)
    set(headers)
    set(alone)
    set(global)
    set(includes)
    set(bodies)
    foreach(src ${sources})
        if(NOT src MATCHES "\\.cpp$")
            list(APPEND headers ${src})
            continue()
        endif()
        file(STRINGS ${src} own_moc REGEX "^#include \".*\\.moc\"")
        if(own_moc)
            list(APPEND alone ${src})
            continue()
        endif()
        file(STRINGS ${src} reopened REGEX "^namespace [A-Za-z_]")
        get_filename_component(folder ${src} DIRECTORY)
        file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line ${lines})
            string(REGEX MATCH "[<\"][^>\"]+[>\"]" included "${line}")
            # A quoted include found beside the file is named by its path, as the
            # preprocessor would find it from there.
            if(included MATCHES "^\"(.*)\"$")
                set(beside ${folder}/${CMAKE_MATCH_1})
                if(EXISTS ${beside})
                    set(included "\"${beside}\"")
                endif()
            endif()
            list(APPEND includes "${included}")
        endforeach()
        get_filename_component(base ${src} NAME_WE)
        if(reopened)
            # Outside the benchmarks' namespaces, beside names they all hide.
            if(global)
                message(FATAL_ERROR "corvanel_bench_check: ${global} and ${src} both reopen a namespace of the product")
            endif()
            set(global ${src})
            string(APPEND bodies "#include \"${src}\"\n")
        else()
            string(APPEND bodies "namespace bench_${base} {\n#include \"${src}\"\n} // namespace bench_${base}\n")
        endif()
    endforeach()
    # The meta-objects of the benchmarks' headers, here rather than in a unit of their own
    # that would parse those headers again.
    foreach(header ${headers})
        file(STRINGS ${header} qobject REGEX "Q_OBJECT")
        if(qobject)
            get_filename_component(base ${header} NAME_WE)
            get_filename_component(folder ${header} DIRECTORY)
            file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
            string(APPEND bodies "#include \"${folder}/moc_${base}.cpp\"\n")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES includes)
    list(JOIN includes "\n#include " text)
    set(text "// Generated: every benchmark compiled as one unit (corvanel_bench_check).\n#include ${text}\n\n${bodies}")
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/bench_check.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
    # Generated again when a benchmark's includes change.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
    set_source_files_properties(${unit} PROPERTIES OBJECT_DEPENDS "${sources}")
    add_library(bench_check OBJECT ${unit} ${alone} ${headers})
    target_link_libraries(bench_check PRIVATE corvanel_options ${links} benchmark::benchmark)
    target_compile_definitions(bench_check PRIVATE ${definitions})
    # A benchmark that needs another benchmark's program needs nothing here.
    foreach(target ${depends})
        if(TARGET ${target})
            add_dependencies(bench_check ${target})
        endif()
    endforeach()
endfunction()
