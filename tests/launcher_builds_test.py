#!/usr/bin/env python3
"""markmend-cc in a real build: the fixture project tests/fixtures/launcher-project,
copied below a directory with a blank and a letter beyond ASCII in its name,
built by one build system with the README's recipe for it:

  cmake:<generator>  CMAKE_C_COMPILER_LAUNCHER and CMAKE_CXX_COMPILER_LAUNCHER
                     (Ninja, Unix Makefiles, Ninja Multi-Config)
  meson              a machine file: c = ['markmend-cc', 'cc'], cpp = [...]
  make               CC='markmend-cc gcc' CXX='markmend-cc g++'

After each build, for every object: a .pp beside it, and nothing half made;
the .pp compiled with the object's own command (as C or C++, without its
dependency-file options and the precompiled header, whose text the .pp
holds) gives the object's sections of code and data, relocations included,
so also its __FILE__ (but with Meson's precompiled header, which the
compiler knows only as its .gch: the .pp names it by gcc's pragma); the .pp's first line names the source as the compile
did. A build with nothing to do does nothing. An edit of a header, a change
of one target's definition and a change of the whole build's flags each make
exactly the objects that the build system makes again, and their .pp, and
those are the expected ones. A failing markmend (MORVIKDIR at nothing) fails
the build and leaves the object it stopped at without object and .pp; the
next build makes both.

  launcher_builds_test.py <stage dir> <build system>
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

stage = os.path.abspath(sys.argv[1])
system = sys.argv[2]
needed = {"cmake:Ninja": "ninja", "cmake:Ninja Multi-Config": "ninja", "meson": "meson"}.get(system)
for program in [needed, "gcc", "g++", "objcopy", "readelf"]:
    if program and not shutil.which(program):
        print("SKIP: %s is not installed (tools/setup.sh installs it)" % program)
        sys.exit(77)
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "launcher-project")
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def run(args, cwd, env=None, check=True):
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = done.stdout.decode("utf-8", "replace")
    if check and done.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (shlex.join(args), done.returncode, output))
    return done.returncode, output


work = tempfile.mkdtemp()
top = os.path.join(work, "B\u00fcro projekt")
source = os.path.join(top, "fixture")
build = os.path.join(top, "build")
shutil.copytree(fixture, source)
environment = dict(os.environ)
environment["PATH"] = os.path.join(stage, "bin") + os.pathsep + environment["PATH"]
environment.pop("MORVIKDIR", None)
environment["LC_ALL"] = "C.UTF-8"
jobs = "-j4"
config = "Debug"
# What the build system writes for the make recipe: the commands it ran.
make_commands = {}


def configure(extra=()):
    if system.startswith("cmake:"):
        run(["cmake", "-S", source, "-B", build, "-G", system[len("cmake:"):],
             "-DCMAKE_C_COMPILER_LAUNCHER=markmend-cc", "-DCMAKE_CXX_COMPILER_LAUNCHER=markmend-cc",
             "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DCMAKE_BUILD_TYPE=Debug"] + list(extra),
            top, environment)
    elif system == "meson":
        machine_file = os.path.join(top, "markmend.ini")
        with open(machine_file, "w") as out:
            out.write("[binaries]\nc = ['markmend-cc', 'cc']\ncpp = ['markmend-cc', 'c++']\n")
        if os.path.isdir(build):
            run(["meson", "configure", build] + list(extra), top, environment)
        else:
            run(["meson", "setup", build, source, "--native-file", machine_file] + list(extra),
                top, environment)


def build_once(env=None, make_args=(), check=True):
    """Builds; returns the status and the log."""
    env = env or environment
    if system.startswith("cmake:"):
        return run(["cmake", "--build", build, "--config", config, "--", jobs] +
                   (["-v"] if "Ninja" in system else ["VERBOSE=1"]), top, env, check)
    if system == "meson":
        return run(["meson", "compile", "-C", build, "-v", jobs], top, env, check)
    status, log = run(["make", jobs, "CC=markmend-cc gcc", "CXX=markmend-cc g++"] + list(make_args),
                      source, env, check)
    for line in log.splitlines():
        if line.startswith("markmend-cc ") and " -c " in line:
            args = shlex.split(line)
            make_commands[args[args.index("-o") + 1]] = {"directory": source, "arguments": args}
    return status, log


def commands():
    """Every object's compile command: {object path: (directory, arguments)}."""
    if system == "make":
        entries = list(make_commands.values())
    else:
        if system == "cmake:Ninja Multi-Config":
            # Each configuration's commands, from its own Ninja file.
            entries = []
            for name in sorted(os.listdir(build)):
                if re.match(r"build-\w+\.ninja$", name):
                    _, text = run(["ninja", "-C", build, "-f", name, "-t", "compdb"], top)
                    entries += json.loads(text)
        else:
            with open(os.path.join(build, "compile_commands.json")) as database:
                entries = json.load(database)
    found = {}
    for entry in entries:
        args = entry.get("arguments") or shlex.split(entry["command"])
        if "-c" not in args or "-o" not in args:
            continue
        if args[0] == "markmend-cc":
            args = args[1:]
        obj = os.path.normpath(os.path.join(entry["directory"], args[args.index("-o") + 1]))
        if not obj.endswith(".o"):
            continue  # a precompiled header
        found[obj] = (entry["directory"], args)
    return found


def objects_on_disk():
    return sorted(os.path.join(d, name) for d, _, names in os.walk(top) for name in names
                  if name.endswith(".o") and "meson-private" not in d and "CMakeFiles/CMakeTmp" not in d
                  and "CMakeFiles/3." not in d)


def stamps():
    """The modification times of every object and .pp."""
    times = {}
    for obj in objects_on_disk():
        for path in (obj, obj + ".pp"):
            times[path] = os.stat(path).st_mtime_ns if os.path.exists(path) else None
    return times


dependency_options = {"-MD", "-MMD", "-MP"}
dependency_operands = {"-MF", "-MT", "-MQ"}


def sections(path, scratch):
    """The object's sections of code and data, with their contents, and its
    relocations, as text."""
    _, listing = run(["readelf", "-SW", path], top)
    names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)", listing, re.M)
    kept = [(name, kind) for name, kind in names
            if not re.match(r"\.(debug|rela\.debug|comment|note|symtab|strtab|shstrtab|group)", name)
            and name != "NULL" and kind != "NULL"]
    text = []
    for name, kind in kept:
        if name.startswith(".rela"):
            continue
        contents = ""
        if kind == "PROGBITS":
            out = os.path.join(scratch, "section.bin")
            run(["objcopy", "-O", "binary", "--only-section=" + name, path, out], top)
            with open(out, "rb") as section:
                contents = section.read().hex()
        text.append("%s %s %s" % (name, kind, contents))
    _, relocations = run(["readelf", "-rW", path], top)
    for block in re.split(r"\n(?=Relocation section )", re.sub(r" at offset 0x[0-9a-f]+", "", relocations)):
        if not block.startswith("Relocation section '.rela.debug"):
            text += [line for line in block.splitlines() if line.strip()]
    return "\n".join(text)


def check_objects(what):
    """Every object has its .pp, made with the object's own command."""
    scratch = os.path.join(work, "check")
    os.makedirs(scratch, exist_ok=True)
    known = commands()
    on_disk = objects_on_disk()
    if not on_disk:
        fail("%s: no objects" % what)
    for leftover in [os.path.join(d, n) for d, _, names in os.walk(top) for n in names
                     if re.search(r"\.pp\.[0-9]+-[0-9]+\.(tmp|rsp)$", n)]:
        fail("%s: a temporary was left: %s" % (what, leftover))
    for obj in on_disk:
        pp = obj + ".pp"
        if obj not in known:
            fail("%s: no compile command for %s" % (what, obj))
            continue
        if not os.path.exists(pp):
            fail("%s: no .pp beside %s" % (what, obj))
            continue
        directory, args = known[obj]
        language = "c++" if args[0].endswith("++") else "c"
        source_arg = args[args.index("-c") + 1]
        with open(pp, "rb") as text:
            first = text.readline().decode("utf-8", "replace").rstrip("\n")
        if first != '#line 1 "%s"' % source_arg:
            fail("%s: %s begins with %s, not the source as compiled (%s)" % (what, pp, first, source_arg))
        # Meson's precompiled header is known to the compiler only as its
        # .gch: the -E run keeps -fpch-preprocess, and the .pp names the .gch
        # by a pragma in place of the header's text.
        with open(pp, "rb") as text:
            pragma = re.search(rb'^#pragma GCC pch_preprocess "([^"]*)"$', text.read(), re.M)
        if system == "meson" and "-fpch-preprocess" in args:
            if not pragma or not os.path.exists(os.path.join(directory, pragma.group(1).decode())):
                fail("%s: %s names no precompiled header that exists" % (what, pp))
            continue
        if pragma:
            fail("%s: %s names a precompiled header in place of its text" % (what, pp))
            continue
        again = os.path.join(scratch, "again.o")
        own = []
        skip = 0
        for i, arg in enumerate(args):
            if skip:
                skip -= 1
            elif arg in dependency_options or arg == "-Winvalid-pch":
                pass
            elif arg in dependency_operands or arg == "-o":
                skip = 1
            elif arg == "-include" and "pch" in args[i + 1]:
                skip = 1
            elif arg == source_arg and args[i - 1] == "-c":
                own += ["-x", language, pp, "-x", "none"]
            elif arg != "-c":
                own.append(arg)
        own += ["-c", "-o", again]
        status, output = run(own, directory, environment, check=False)
        if status != 0:
            fail("%s: %s does not compile with its object's command: %s\n%s" %
                 (what, pp, shlex.join(own), output))
            continue
        if sections(obj, scratch) != sections(again, scratch):
            fail("%s: %s compiled gives other code or data than %s" % (what, pp, obj))


def source_of(obj):
    return commands()[obj][1][commands()[obj][1].index("-c") + 1]


def changed_by(what, before, expected):
    """The objects and .pp made since `before` are the same, and are those whose
    source name `expected` accepts."""
    after = stamps()
    made = {path for path, time in after.items() if before.get(path) != time}
    objects = {path for path in made if path.endswith(".o")}
    pps = {path[:-3] for path in made if path.endswith(".pp")}
    if objects != pps:
        fail("%s: objects made again %s, .pp made again %s" % (what, sorted(objects), sorted(pps)))
    wanted = {obj for obj in after if obj.endswith(".o") and expected(os.path.basename(source_of(obj)))}
    if objects != wanted:
        fail("%s: made again %s, not %s" % (what, sorted(objects), sorted(wanted)))


def quiet(what):
    """A build with nothing to do does nothing."""
    before = stamps()
    _, log = build_once()
    if stamps() != before:
        fail("%s: objects or .pp were made again:\n%s" % (what, log))
    if any("markmend-cc" in line and " -c " in line for line in log.splitlines()):
        fail("%s: the build compiled:\n%s" % (what, log))


def edit(path, old, new):
    path = os.path.join(source, path)
    with open(path) as text:
        contents = text.read()
    if old not in contents:
        raise RuntimeError("%s has no %s" % (path, old))
    # Later than every object on the file system's clock.
    newest = max(os.stat(p).st_mtime_ns for p in stamps() if os.path.exists(p))
    with open(path, "w") as text:
        text.write(contents.replace(old, new))
    while os.stat(path).st_mtime_ns <= newest:
        os.utime(path)


try:
    configure()
    build_once()
    check_objects("the first build")
    # C objects from the sources of the libraries, the object library, the
    # program; C++ from the viewer's.
    names = sorted(os.path.basename(source_of(obj)) for obj in objects_on_disk())
    expected_names = ["app.c", "area.c", "area.c", "shared.c", "shared.c", "util.c", "viewer.cpp"]
    if names != expected_names:
        fail("objects of %s, not %s" % (names, expected_names))
    quiet("the second build")

    before = stamps()
    edit("lib/area_rules.h", "AREA_SCALE 1", "AREA_SCALE 3")
    build_once()
    changed_by("an edit of lib/area_rules.h", before, lambda name: name == "area.c")
    check_objects("after the header edit")
    quiet("the build after the header edit")

    before = stamps()
    if system == "make":
        build_once(make_args=["QUALITY=80"])
    else:
        edit("meson.build" if system == "meson" else "CMakeLists.txt", "-DQUALITY=90", "-DQUALITY=80")
        build_once()
    changed_by("a change of the program's definition", before, lambda name: name == "app.c")
    check_objects("after the definition change")

    before = stamps()
    if system == "make":
        make_flags = ["QUALITY=80", "CPPFLAGS=-DFLAVOUR=2"]
        build_once(make_args=make_flags)
        changed_by("a CPPFLAGS change", before, lambda name: True)
    else:
        configure(["-Dc_args=-DFLAVOUR=2"] if system == "meson" else ["-DCMAKE_C_FLAGS=-DFLAVOUR=2"])
        build_once()
        changed_by("a change of the C flags", before, lambda name: name.endswith(".c"))
    check_objects("after the flags change")

    # markmend fails: the build fails, the object it stopped at has neither
    # object nor .pp; a good build then makes both.
    before = stamps()
    edit("objs/util.c", "2 * shapes_area", "4 * shapes_area")
    failing = dict(environment, MORVIKDIR=os.path.join(work, "nowhere"))
    status, log = build_once(failing, make_args=make_flags if system == "make" else (), check=False)
    util = [obj for obj in before if obj.endswith(".o") and source_of(obj).endswith("util.c")]
    if status == 0:
        fail("a failing markmend: the build succeeded:\n" + log)
    if "Cannot make " not in log or "markmend ended with status 1" not in log:
        fail("a failing markmend: the build did not say so:\n" + log)
    for obj in util:
        if os.path.exists(obj) or os.path.exists(obj + ".pp"):
            fail("a failing markmend left %s or its .pp" % obj)
    build_once(make_args=make_flags if system == "make" else ())
    check_objects("after markmend failed and the build was run again")

    if system == "cmake:Ninja Multi-Config":
        # Release beside Debug, each with its own objects and .pp.
        config = "Release"
        build_once()
        check_objects("the Release configuration")
        quiet("Release again")
        config = "Debug"
        quiet("back to Debug")
finally:
    shutil.rmtree(work)

if failures:
    print("%d check(s) failed" % len(failures), file=sys.stderr)
    sys.exit(1)
print("the fixture built with %s: every object has its .pp, made with its own command" % system)
