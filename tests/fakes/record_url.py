"""A stand-in for the desktop's default browser: appends each URL it is started with to a file."""

import sys

with open(sys.argv[1], "a", encoding="utf-8") as out:
    for url in sys.argv[2:]:
        out.write(url + "\n")
