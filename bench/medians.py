#!/usr/bin/env python3
"""Prints 'name<TAB>median seconds' for every command in hyperfine JSON
exports, pooling the run times of all the files given (rounds of the same
commands, run alternately so that drift of the machine hits all alike)."""
import json
import statistics
import sys

times = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for result in json.load(f)["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
for name, values in times.items():
    print(f"{name}\t{statistics.median(values):.9f}\t{len(values)}")
