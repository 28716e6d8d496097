"""Runs the example from the virtual environment that venv_setup.py installed the binding into,
against the freshly built library.

    install_check.py WORK_DIR    (ZAV_LIBRARY names the library, ZAV_KEY_FILE the key)
"""
import os
import sys

from venv_setup import run, venv_python

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(work):
    venv = os.path.join(work, "venv")
    python = venv_python(work)

    shown = run(python, "-m", "pip", "show", "zav", capture_output=True, text=True).stdout
    if "License: MIT" not in shown:
        sys.exit(f"pip show zav gives no MIT licence:\n{shown}")

    # The installed distribution carries the project's version, taken from zav.__version__.
    installed = run(python, "-c", "import importlib.metadata as m; print(m.version('zav'))",
                    cwd=work, capture_output=True, text=True).stdout.strip()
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
