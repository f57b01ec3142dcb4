#!/usr/bin/env python3
"""Tests of scripts/bench: its report helpers on made-up Google Benchmark reports, and one smoke
run of a few real bench programs into a results file.

  bench_script_test.py BUILD_DIR [unittest options]
"""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "bench")
BUILD = None  # set from the command line


def load_script():
    loader = importlib.machinery.SourceFileLoader("lintra_bench_script", SCRIPT)
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


bench = load_script()


def row(name, cpu, real=None, **counters):
    r = {"name": name, "run_name": name, "run_type": "iteration", "cpu_time": cpu,
         "real_time": cpu if real is None else real, "time_unit": "ns", "iterations": 10}
    r.update(counters)
    return r


def aggregate(name, statistic, cpu):
    r = row(name, cpu)
    r.update({"name": name + "_" + statistic, "run_type": "aggregate",
              "aggregate_name": statistic})
    return r


class MedianRows(unittest.TestCase):
    def test_keeps_the_median_aggregate_or_the_single_row(self):
        report = {"benchmarks": [
            aggregate("BM_A", "mean", 30.0), aggregate("BM_A", "median", 20.0),
            aggregate("BM_A", "stddev", 1.0), row("BM_B", 7.0), row("BM_B", 9.0)]}
        rows = bench.median_rows(report)
        self.assertEqual(sorted(rows), ["BM_A", "BM_B"])
        self.assertEqual(rows["BM_A"]["cpu_time"], 20.0)
        self.assertEqual(rows["BM_B"]["cpu_time"], 7.0)  # the first repetition


class Ratios(unittest.TestCase):
    ROWS = {
        "BM_Fast/64": row("BM_Fast/64", 2.0, 4.0),
        "BM_Fast/128": row("BM_Fast/128", 9.0),
        "BM_Ref/64": row("BM_Ref/64", 8.0, 5.0),
        "BM_Ref": row("BM_Ref", 3.0),
        "BM_Steps": row("BM_Steps", 1.0, steps_per_s=250.0),
        "BM_Bare": row("BM_Bare", 1.0, applications_per_s=1000.0),
    }

    def test_each_wanted_ratio(self):
        cases = [
            # (wanted, [(benchmark, reference, field, value)])
            (("BM_Fast", "BM_Ref"), [("BM_Fast/64", "BM_Ref/64", "ratio_cpu", 0.25),
                                     ("BM_Fast/64", "BM_Ref/64", "ratio_real", 0.8),
                                     ("BM_Fast/128", "BM_Ref", "ratio_cpu", 3.0)]),
            (("BM_Steps", "BM_Bare", ("steps_per_s", "applications_per_s")),
             [("BM_Steps", "BM_Bare", "ratio", 4.0)]),
        ]
        for wanted, expected in cases:
            with self.subTest(wanted=wanted[0]):
                got = {(r["benchmark"], r["reference"]): r for r in bench.ratios([wanted],
                                                                                 self.ROWS)}
                for name, ref, field, value in expected:
                    self.assertNotIn("missing", got[(name, ref)])
                    self.assertAlmostEqual(got[(name, ref)][field], value)

    def test_names_what_is_missing(self):
        cases = [(("BM_None", "BM_Ref"), "BM_None"), (("BM_Steps", "BM_Gone"), "BM_Gone")]
        for wanted, missing in cases:
            with self.subTest(wanted=wanted):
                (got,) = bench.ratios([wanted], self.ROWS)
                self.assertEqual(got["missing"], missing)
                self.assertNotIn("ratio_cpu", got)


class MarkdownTables(unittest.TestCase):
    def test_reads_every_table_without_its_rule_line(self):
        text = "\n".join(["title", "| a | b |", "|---|:-:|", "| 1 | 2 |", "| 3 | 4 |",
                          "between", "| c |", "| 5 |"])
        self.assertEqual(bench.markdown_tables(text), [
            {"header": ["a", "b"], "rows": [["1", "2"], ["3", "4"]]},
            {"header": ["c"], "rows": [["5"]]}])


class SmokeRun(unittest.TestCase):
    # Two Google Benchmark programs with OpenCV and literal-rule references, and a table program.
    PROGRAMS = ["numeric_filters", "rules_apply", "grammar_capacity"]

    def run_script(self, build, out, only):
        return subprocess.run([sys.executable, SCRIPT, "--smoke", "--repetitions", "2", "--build",
                               build, "--out", out, "--only", ",".join(only)],
                              capture_output=True, text=True, timeout=600)

    def test_writes_every_program_and_its_same_run_ratios(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "results.json")
            done = self.run_script(BUILD, out, self.PROGRAMS)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out) as f:
                results = json.load(f)
        self.assertEqual(results["settings"]["mode"], "smoke")
        self.assertEqual(results["settings"]["statistic"], "median")
        for key in ("machine", "started", "finished"):
            self.assertIn(key, results)
        self.assertEqual(sorted(results["programs"]), sorted(self.PROGRAMS))
        for name in ("numeric_filters", "rules_apply"):
            with self.subTest(program=name):
                program = results["programs"][name]
                self.assertEqual(program["kind"], "google-benchmark")
                self.assertEqual(program["status"], 0)
                rows = program["benchmarks"]
                self.assertTrue(rows)
                for case in rows.values():
                    self.assertGreater(case["cpu_time"], 0.0)
                wanted = [w[0] for w in bench.GOOGLE_BENCHMARKS[name]["ratios"]]
                got = program["ratios"]
                self.assertEqual(sorted({r["benchmark"].split("/")[0] for r in got}),
                                 sorted(set(wanted)))
                for r in got:
                    self.assertNotIn("missing", r)
                    self.assertAlmostEqual(
                        r["ratio_cpu"],
                        rows[r["benchmark"]]["cpu_time"] / rows[r["reference"]]["cpu_time"])
        table = results["programs"]["grammar_capacity"]
        self.assertEqual((table["kind"], table["status"]), ("tables", 0))
        self.assertTrue(table["output"])

    def test_lists_programs_not_built_as_skipped(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "results.json")
            done = self.run_script(os.path.join(scratch, "no_build"), out, ["rules_apply"])
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out) as f:
                results = json.load(f)
        self.assertIn("not built", results["programs"]["rules_apply"]["skipped"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: bench_script_test.py BUILD_DIR [unittest options]")
    BUILD = sys.argv.pop(1)
    unittest.main()
