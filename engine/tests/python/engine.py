"""Calls the native engine's exports through the engine_call tool (one JSON line per call)."""

import json
import subprocess
import sys


class Engine:
    def __init__(self, tool):
        self._proc = subprocess.Popen(
            [tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8"
        )

    def call(self, name, *args, clock=None):
        request = {"call": name, "args": list(args)}
        if clock is not None:
            request["clock"] = clock
        self._proc.stdin.write(json.dumps(request, ensure_ascii=False) + "\n")
        self._proc.stdin.flush()
        line = self._proc.stdout.readline()
        if not line:
            raise RuntimeError(f"engine_call ended while answering {name}")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"{name}: {answer['error']}")
        return next(iter(answer.values()))

    def json(self, name, *args, **kw):
        """Calls an export whose arguments after the first JSON one are texts, and parses the result."""
        return json.loads(self.call(name, *args, **kw))

    def close(self):
        self._proc.stdin.close()
        self._proc.wait()


def tool_path():
    if len(sys.argv) < 2:
        sys.exit("usage: <test>.py path/to/engine_call")
    return sys.argv.pop(1)
