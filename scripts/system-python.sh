# Sourced: sets `python` to the system's interpreter, which the set-up
# installs, since a version manager's launcher first on PATH takes seconds per
# start; PATH's python3 only where the system has none.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
