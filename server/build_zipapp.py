"""Builds the server program: the qvrserv package as one executable zip
application, written to every path given on the command line."""

import os
import shutil
import sys
import tempfile
import zipapp

HERE = os.path.dirname(os.path.abspath(__file__))


def main(targets):
    with tempfile.TemporaryDirectory() as stage:
        shutil.copytree(os.path.join(HERE, "qvrserv"), os.path.join(stage, "qvrserv"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        for target in targets:
            os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
            tmp = target + ".tmp"
            zipapp.create_archive(stage, tmp, interpreter="/usr/bin/env python3",
                                  main="qvrserv.main:main")
            os.chmod(tmp, 0o755)
            os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
