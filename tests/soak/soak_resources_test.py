"""The soak's resource check on made-up sample series."""

import sys
import unittest
from types import SimpleNamespace

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "scripts")
import soak_checks  # noqa: E402
import soak_measure  # noqa: E402


def series(rss_mib_at, threads_at=lambda i: 58, minutes=100):
    """A sample every 10 s for `minutes`, RSS and threads given by sample index."""
    out = []
    for i in range(minutes * 6):
        s = soak_measure.Sample(i * 10.0, int(rss_mib_at(i) * 1024), threads_at(i), 220,
                                i * 1.4, {"heap": 20000, "arenas": 40000})
        s.quiet = i % 7 == 0 or i == 12
        out.append(s)
    return out


def judge(samples):
    failures = []
    checker = soak_checks.Checker(SimpleNamespace(korvel=SimpleNamespace(pid=1)), None,
                                  SimpleNamespace(samples=samples, process_start=0.0),
                                  lambda _text: None, 100, 10)
    checker.fail = failures.append
    checker.check_resources()
    return failures


class ResourceCheck(unittest.TestCase):
    def test_cases(self):
        # A swing of +-6 MiB on 146 with its lowest sample at minute 2 and its
        # highest at the end: one sample against another reads +8%.
        def swing(i):
            return 146 + (-6 if i == 12 else 6 if i == 599 else (3 if i % 2 else -3))
        cases = [
            ("swing, no trend", swing, lambda i: 58, []),
            ("rise of 6% over the run", lambda i: 146 + 9.0 * i / 600, lambda i: 58, ["RSS"]),
            ("rise of 4% with the swing", lambda i: swing(i) + 6.0 * i / 600, lambda i: 58, []),
            ("threads 58 -> 66", lambda i: 146, lambda i: 58 if i < 300 else 66, ["threads"]),
        ]
        for name, rss, threads, expected in cases:
            with self.subTest(name):
                failures = judge(series(rss, threads))
                self.assertEqual([f.split(" ")[0] for f in failures], expected, failures)


if __name__ == "__main__":
    unittest.main()
