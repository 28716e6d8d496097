"""Makes a fresh virtual environment and installs the binding into it without the network, as a
user would: the tests then import the installed package, not the source tree.

    venv_setup.py WORK_DIR    (the environment goes to WORK_DIR/venv)
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BINDINGS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bindings", "python")


def run(*command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, timeout=300, **kwargs)


def venv_python(work):
    return os.path.join(work, "venv", "Scripts" if os.name == "nt" else "bin", "python")


def main(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # pip builds in the source folder; a copy keeps the tree clean.
    source = os.path.join(work, "src")
    shutil.copytree(BINDINGS, source, ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info", "*.so", "*.pyd"))
    # The system's site packages give the build its wheel support (Debian's python3-wheel).
    run(sys.executable, "-m", "venv", "--system-site-packages", os.path.join(work, "venv"))
    # The machine's pip configuration (extra indexes, wheel folders) plays no part.
    pip_env = dict(os.environ, PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
    run(venv_python(work), "-m", "pip", "install", "--no-index", "--no-build-isolation",
        "--quiet", source, env=pip_env)


if __name__ == "__main__":
    main(sys.argv[1])
