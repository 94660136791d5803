"""The ready file every sandbox server writes once all its sockets listen: one JSON object,
written to a temporary file beside it and renamed into place, so a reader never sees half of it."""

import json
import os


def write_ready_file(path, info):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="ascii") as f:
        json.dump(info, f)
        f.write("\n")
    os.replace(temporary, path)
