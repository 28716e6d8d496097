"""The build's one addition to pyproject.toml: the C line loop, built where a compiler and the
Python headers are present (python3-dev on Debian) and left out otherwise, since the package
falls back to its ctypes loop."""
from setuptools import Extension, setup

setup(ext_modules=[Extension("zav._fastlines", ["zav/_fastlines.c"], optional=True)])
