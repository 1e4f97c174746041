#!/usr/bin/env python3
"""The tasks pane's arrow keys in the running app over a heavy user's tree:
the stall benchmark (bench/screens/stall_bench.py) with only the pane's
actions, its steps down and up timed apart from its showing.

  bench/tasks_pane/tasks_pane_steps.py BUILD [TASKS] [STEPS]   (needs DISPLAY and xdotool)

BUILD as for the stall benchmark: ninja -C BUILD velkanstrom-tamlo startup_bench tamlo_stall_probe."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screens"))
import stall_bench as sb  # noqa: E402


def pane_actions(steps):
    return lambda window: [
        ("tasks pane: show", lambda: sb.keys("shift+Right")),
        (f"tasks pane: {steps} steps down", lambda: sb.keys(*["Down"] * steps)),
        (f"tasks pane: {steps} steps up", lambda: sb.keys(*["Up"] * steps)),
    ]


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sb.actions = pane_actions(int(sys.argv[3]) if len(sys.argv) > 3 else 50)
    sys.argv = sys.argv[:3]
    sb.main()
