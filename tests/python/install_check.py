"""Installs the binding into a fresh virtual environment without the network and runs the example
from there against the freshly built library.

    install_check.py WORK_DIR    (ZAV_LIBRARY names the library, ZAV_KEY_FILE the key)
"""
import os
import shutil
import subprocess
import sys

from support import BINDINGS, SOURCE_DIR


def run(*command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, timeout=300, **kwargs)


def main(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # pip builds in the source folder; a copy keeps the tree clean.
    source = os.path.join(work, "src")
    shutil.copytree(BINDINGS, source, ignore=shutil.ignore_patterns("__pycache__", "build",
                                                                    "*.egg-info"))
    venv = os.path.join(work, "venv")
    # The system's site packages give the build its wheel support (Debian's python3-wheel).
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    python = os.path.join(venv, "Scripts" if os.name == "nt" else "bin", "python")
    # The machine's pip configuration (extra indexes, wheel folders) plays no part.
    pip_env = dict(os.environ, PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
    run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet", source,
        env=pip_env)

    # The installed distribution carries the project's version, taken from zav.__version__.
    installed = run(python, "-c", "import importlib.metadata as m; print(m.version('zav'))",
                    env=pip_env, cwd=work, capture_output=True, text=True).stdout.strip()
    if installed != os.environ["ZAV_PROJECT_VERSION"]:
        sys.exit(f"the installed package is version {installed}, "
                 f"not {os.environ['ZAV_PROJECT_VERSION']}")

    text = "première ligne\r\nzweite Zeile\n" + "x" * 70000 + "\n"
    plain = os.path.join(work, "notes.txt")
    with open(plain, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    example = os.path.join(SOURCE_DIR, "examples", "read_lines.py")
    where = run(python, "-c", "import zav; print(zav.__file__)", env=env, cwd=work,
                capture_output=True, text=True).stdout.strip()
    if not where.startswith(os.path.realpath(venv)) and not where.startswith(venv):
        sys.exit(f"zav was imported from {where}, not from the virtual environment")
    run(python, "-c", "import sys, zav; zav.Library().encode(sys.argv[1], sys.argv[1] + '.zav')",
        plain, env=env, cwd=work)
    expected = "première ligne\nzweite Zeile\n" + "x" * 70000 + "\n"
    # Once with the library named by $ZAV_LIBRARY, once found by the system loader by its name.
    loader_env = dict(env)
    library = loader_env.pop("ZAV_LIBRARY")
    if os.name != "nt":
        loader_env["LD_LIBRARY_PATH"] = os.path.dirname(library)
    for how, example_env in (("ZAV_LIBRARY", env), ("the system loader", loader_env)):
        out = run(python, example, plain + ".zav", "utf-8", env=example_env, cwd=work,
                  capture_output=True, text=True, encoding="utf-8").stdout
        if out != expected:
            sys.exit(f"the example, with the library from {how}, printed {out[:80]!r}..., "
                     "not the file's lines")
    print("installed into", venv, "and the example read the container")


if __name__ == "__main__":
    main(sys.argv[1])
