"""What the binding's tests share: the library under test, the source tree, temporary files.

The tests import the installed package: run them with the interpreter of an environment that
venv_setup.py made (CTest does), never with the source tree on the path."""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZAV_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BINDINGS = os.path.join(SOURCE_DIR, "bindings", "python")

import zav  # noqa: E402

# The freshly built library; CTest names it, a run by hand finds the default build.
LIBRARY = os.environ.get("ZAV_LIBRARY") or os.path.join(
    SOURCE_DIR, "build", "default", "src", "libzav.so.0")
KEY_FILE = os.environ.get("ZAV_KEY_FILE") or os.path.join(SOURCE_DIR, "tests", "data", "test.key")
os.environ["ZAV_KEY_FILE"] = KEY_FILE


def library():
    return zav.Library(LIBRARY)


class TempDirTest(unittest.TestCase):
    """A test with a fresh directory, and no file left open by the library after it."""

    def setUp(self):
        self.lib = library()
        self.dir = tempfile.mkdtemp(prefix="zav-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(self.assertNothingOpen)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def container(self, name, content):
        plain = self.write(name + ".plain", content)
        encoded = self.path(name + ".zav")
        self.lib.encode(plain, encoded)
        return encoded

    def assertNothingOpen(self):
        """The library itself holds no open file: its line reader says so."""
        session = self.lib._session
        self.assertIsNone(session.open_number)
        buffer = ctypes.create_string_buffer(8)
        with session.lock:
            code = session.exports.read_line(session.respond(), buffer, 8)
        self.assertEqual(code, zav.Result.NOT_OPEN)


def run_python(code, env_changes):
    """Runs code in a fresh interpreter of this environment, which imports the same package."""
    env = dict(os.environ)
    env.update(env_changes)
    env.pop("PYTHONPATH", None)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60)
