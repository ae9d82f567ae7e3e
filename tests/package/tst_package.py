#!/usr/bin/python3
"""The Debian package as a user gets it.

Builds it with scripts/package (a Release build of its own in build-package/, kept between runs,
so a run after the first rebuilds only what changed), unpacks it into a throwaway root and
checks: the control file (version, Depends against what the binary and the Qt plugins load,
Recommends, the PAM conffile), the files it installs, lintian, the AppStream and desktop
validators, the manual page, and the shell completions.

`tst_package.py SOURCE_DIR VERSION TESMOR_BINARY` (the binary of the test build, for its --help)
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv[1]).resolve()
VERSION = sys.argv[2]
BINARY = sys.argv[3]
del sys.argv[1:4]

APP_ID = "com.vorlake.Tesmor"


def run(*command, check=True, **kwargs):
    return subprocess.run(command, check=check, capture_output=True, text=True, **kwargs)


def installed_graph():
    """Each installed package's dependencies and the providers of virtual names."""
    out = run("dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n").stdout
    depends, providers = {}, {}
    for line in out.splitlines():
        status, package, provides, needs = line.split("\t")
        if status.startswith("ii"):
            depends[package] = names_of(needs)
            for name in names_of(provides):
                providers.setdefault(name, set()).add(package)
    return depends, providers


def names_of(field):
    """The package names of a Depends-style field, every alternative included."""
    return {re.split(r"[\s(:]", alternative.strip(), maxsplit=1)[0]
            for alternative in re.split(r"[,|]", field) if alternative.strip()}


def closure(roots, depends, providers):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name not in seen:
            seen.add(name)
            todo.extend(depends.get(name, ()))
            todo.extend(providers.get(name, ()))
    return seen


def owner(path):
    """The installed package that holds `path`, looked up under both merged-/usr spellings."""
    real = os.path.realpath(path)
    candidates = {path, real}
    for name in list(candidates):
        if name.startswith("/usr/lib/"):
            candidates.add(name[len("/usr"):])
        elif name.startswith("/lib/"):
            candidates.add("/usr" + name)
    for name in candidates:
        found = run("dpkg", "-S", name, check=False)
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0]
    return None


def loaded_libraries(path):
    out = run("ldd", path).stdout
    return [match.group(1) for match in re.finditer(r"=> (/\S+)", out)]


def qt_plugin(relative_glob):
    plugin_dir = run("qtpaths6", "--plugin-dir").stdout.strip()
    found = sorted(Path(plugin_dir).glob(relative_glob))
    if not found:
        raise AssertionError(f"no Qt plugin {relative_glob} on this machine")
    return found


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, CCACHE_BASEDIR=os.environ.get("CCACHE_BASEDIR", str(SOURCE.parent)), CCACHE_NOHASHDIR="1")
        built = subprocess.run([str(SOURCE / "scripts" / "package")], env=env, stdout=subprocess.PIPE, text=True)
        if built.returncode != 0:
            raise AssertionError("scripts/package failed")
        cls.deb = built.stdout.strip().splitlines()[-1]
        cls.temp = tempfile.mkdtemp(prefix="tesmor-package.")
        cls.root = Path(cls.temp, "root")
        run("dpkg-deb", "-x", cls.deb, str(cls.root))
        cls.control_dir = Path(cls.temp, "DEBIAN")
        run("dpkg-deb", "-e", cls.deb, str(cls.control_dir))
        cls.fields = {name: run("dpkg-deb", "-f", cls.deb, name).stdout.strip()
                      for name in ("Package", "Version", "Architecture", "Depends", "Recommends")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def path(self, relative):
        return self.root / relative

    def test_control_file(self):
        self.assertEqual(Path(self.deb).name, f"tesmor_{VERSION}_amd64.deb")
        self.assertEqual(self.fields["Package"], "tesmor")
        self.assertEqual(self.fields["Version"], VERSION)
        self.assertEqual(self.fields["Architecture"], "amd64")
        recommends = names_of(self.fields["Recommends"])
        self.assertIn("gnome-keyring", recommends)
        self.assertIn("maim", recommends)
        # Recommends only: the package installs and runs without them.
        self.assertNotIn("gnome-keyring", names_of(self.fields["Depends"]))
        self.assertNotIn("maim", names_of(self.fields["Depends"]))
        self.assertEqual((self.control_dir / "conffiles").read_text().split(), ["/etc/pam.d/tesmor"])

    def test_depends_cover_what_is_loaded(self):
        depends, providers = installed_graph()
        pulled = closure(names_of(self.fields["Depends"]), depends, providers)
        # What the executable links, and what Qt loads instead of linking: the X11 and Wayland
        # platform plugins and the SVG icon engine of the tray icon, with what they link.
        loaded = [self.path("usr/bin/tesmor")]
        loaded += qt_plugin("platforms/libqxcb.so") + qt_plugin("platforms/libqwayland-generic.so")
        loaded += qt_plugin("iconengines/libqsvgicon.so")
        missing = {}
        for program in loaded:
            for library in [str(program)] * (program != loaded[0]) + loaded_libraries(str(program)):
                package = owner(library)
                self.assertIsNotNone(package, f"no package holds {library}")
                if package not in pulled:
                    missing.setdefault(package, library)
        self.assertEqual(missing, {}, "packages the program loads that Depends does not pull in")
        # The PAM file includes the system's common-auth, which pam-auth-update of libpam-runtime writes.
        self.assertIn("libpam-runtime", pulled)

    def test_installed_files(self):
        for relative in ["usr/bin/tesmor", "etc/pam.d/tesmor", f"usr/share/applications/{APP_ID}.desktop",
                         f"usr/share/metainfo/{APP_ID}.metainfo.xml", f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                         f"usr/share/icons/hicolor/48x48/apps/{APP_ID}.png", "usr/share/tesmor/defaults.conf",
                         "usr/share/man/man1/tesmor.1.gz", "usr/share/bash-completion/completions/tesmor",
                         "usr/share/zsh/vendor-completions/_tesmor", "usr/share/fish/vendor_completions.d/tesmor.fish",
                         "usr/share/doc/tesmor/copyright", "usr/share/doc/tesmor/changelog.gz"]:
            with self.subTest(relative):
                self.assertTrue(self.path(relative).is_file())
        out = run(str(self.path("usr/bin/tesmor")), "--version", env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        self.assertEqual(out.splitlines()[0], f"tesmor {VERSION}")

    def test_lintian_reports_no_errors(self):
        out = run("lintian", "--tag-display-limit", "0", self.deb, check=False).stdout
        errors = [line for line in out.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], out)

    def test_desktop_metadata_validates(self):
        metainfo = run("appstreamcli", "validate", "--no-net", str(self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")), check=False)
        self.assertEqual(metainfo.returncode, 0, metainfo.stdout + metainfo.stderr)
        self.assertIn(f"<release version=\"{VERSION}\"", self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml").read_text())
        desktop = run("desktop-file-validate", str(self.path(f"usr/share/applications/{APP_ID}.desktop")), check=False)
        self.assertEqual((desktop.returncode, desktop.stdout), (0, ""))
        entry = self.path(f"usr/share/applications/{APP_ID}.desktop").read_text()
        # Each action runs the matching command.
        for name, command in [("Clipboard history", "tesmor toggle"), ("Capture region", "tesmor capture --region"),
                              ("Files", "tesmor files")]:
            with self.subTest(name):
                self.assertRegex(entry, rf"\[Desktop Action [a-z-]+\]\nName={name}\nExec={command}\n")

    def test_manual_page_is_the_help_text(self):
        page = run("man", "-l", str(self.path("usr/share/man/man1/tesmor.1.gz")),
                   env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="0"), check=False)
        self.assertEqual(page.returncode, 0, page.stderr)
        text = re.sub(r"\s+", " ", re.sub(".\x08", "", page.stdout))  # without the overstrike of bold
        help_text = run(str(self.path("usr/bin/tesmor")), "--help", env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        self.assertIn("TESMOR(1)", page.stdout)
        for line in help_text.splitlines():
            words = line.removeprefix("Usage: ").split()  # the usage line is the synopsis
            if words:
                with self.subTest(line):
                    self.assertIn(" ".join(words), text)


class Completions(unittest.TestCase):
    """The completions as installed, against a stand-in `tesmor` on PATH that records how it was
    asked for the sites (the real one would need an unlocked vault)."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="tesmor-completion.")
        cls.bin = Path(cls.temp, "bin")
        cls.bin.mkdir()
        cls.calls = Path(cls.temp, "calls")
        stand_in = cls.bin / "tesmor"
        stand_in.write_text(f"""#!/bin/sh
{{ echo "$*"; if [ -t 0 ]; then echo stdin-terminal; fi; if (: </dev/tty) 2>/dev/null; then echo controlling-terminal; fi; }} >> '{cls.calls}'
echo '[{{"id":"A","kind":"ftp","name":"Web server"}},{{"id":"B","kind":"s3","name":"backups"}}]'
""")
        stand_in.chmod(0o755)
        cls.script = SOURCE / "data" / "completions" / "tesmor.bash"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def bash(self, script, terminal=False):
        """Runs `script` in bash with the completions loaded; with `terminal`, on a terminal of its own."""
        program = Path(self.temp, "run.sh")
        program.write_text(f"source /usr/share/bash-completion/bash_completion; source '{self.script}'; {script}")
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}")
        if not terminal:
            return run("bash", str(program), env=env).stdout
        return run("script", "-qec", f"bash {program}", "/dev/null", env=env).stdout.replace("\r", "")

    def complete(self, line, terminal=False):
        """The candidates bash offers for `line` (the cursor at its end)."""
        words = line.split(" ")
        script = (f"COMP_LINE='{line}'; COMP_POINT={len(line)}; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
                  f"COMP_CWORD={len(words) - 1}; _tesmor tesmor; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        return sorted(filter(None, self.bash(script, terminal).splitlines()))

    def test_registered(self):
        self.assertEqual(self.bash("complete -p tesmor").strip(), "complete -F _tesmor tesmor")

    def test_every_command_of_the_help_text(self):
        help_text = run(BINARY, "--help", env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        commands = {line.split()[0] for line in help_text.splitlines() if re.match(r"^  [a-z-]", line)}
        self.assertEqual(set(self.complete("tesmor ")), commands)

    def test_prefixes(self):
        cases = [
            ("tesmor h", ["history"]),
            ("tesmor history ", ["add", "clear", "list", "pin", "unpin"]),
            ("tesmor history clear --", ["--all"]),
            ("tesmor history list --", ["--json"]),
            ("tesmor sites list --", ["--if-unlocked", "--json"]),
            ("tesmor uploaders ", ["import", "list", "remove"]),
            ("tesmor capture --", ["--delay", "--region", "--screen", "--window"]),
            ("tesmor capture --delay ", []),
            ("tesmor remote --", ["--site-file"]),
            ("tesmor remote backups ", ["chmod", "get", "link", "ls", "mkdir", "mv", "put", "rm"]),
            ("tesmor remote backups get --", ["--continue", "--overwrite", "--skip-existing"]),
            ("tesmor remote backups link --", ["--expires"]),
            ("tesmor remote backups rm -", ["--dir", "-r"]),
            # Remote paths are never completed (not even as local files).
            ("tesmor remote backups ls /", []),
            ("tesmor remote backups get /", []),
            ("tesmor remote backups put /does-not-exist/x /", []),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(self.complete(line), expected)

    def test_site_names_without_asking(self):
        self.calls.unlink(missing_ok=True)
        self.assertEqual(self.complete("tesmor remote ", terminal=True), ["Web\\ server", "backups"])
        self.assertEqual(self.complete("tesmor remote b", terminal=True), ["backups"])
        # Asked so that it cannot ask for a password: no terminal to ask on, and a locked tray
        # application told not to.
        self.assertEqual(self.calls.read_text().splitlines(), ["sites list --json --if-unlocked"] * 2)

    def test_zsh_and_fish_scripts_parse(self):
        self.assertEqual(run("zsh", "-n", str(SOURCE / "data" / "completions" / "_tesmor"), check=False).returncode, 0)
        fish = run("fish", "--no-execute", str(SOURCE / "data" / "completions" / "tesmor.fish"), check=False)
        self.assertEqual(fish.returncode, 0, fish.stderr)
        # fish itself lists the commands for an empty command line.
        offered = run("fish", "-c", f"source {SOURCE / 'data' / 'completions' / 'tesmor.fish'}; complete -C 'tesmor '").stdout
        self.assertEqual({line.split("\t")[0] for line in offered.splitlines()},
                         {"history", "sites", "uploaders", "toggle", "capture", "files", "settings", "quit", "remote"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
