"""The mail export tables (engine/tests/fixtures/email_*.json) are generated from the readable
cases in engine/tests/fixtures/email/; this fails when a table file no longer matches them."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "fixtures", "email", "tables.py")

if __name__ == "__main__":
    sys.exit(subprocess.call([sys.executable, SOURCE, "--check"]))
