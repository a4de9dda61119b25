#!/usr/bin/env python3
"""Turns the measurements of run.sh into the comparison table.

usage: report.py RESULTS.tsv META.tsv OUT.md
RESULTS.tsv lines: tool, case, measure, value. Prints the Markdown and
writes it to OUT.md.
"""
import sys
from collections import defaultdict

TOOLS = [
    ("finer", "Tessaly finer (R3)"),
    ("faster", "Tessaly faster (R2)"),
    ("soundstretch", "SoundTouch soundstretch"),
    ("sox", "sox tempo/pitch"),
    ("sonic", "sonic"),
    ("sbsms", "SBSMS"),
]
TIMED_SECONDS = 60.0
STRETCH_CASES = ["music", "sine", "clicks", "loop", "speech"]

LEGEND = """\
Columns:
- **× real time**: 60 s of 44.1 kHz stereo music stretched to 90 s, pinned
  to one core (`taskset -c 0`), divided by the CPU time (user + system, to
  the millisecond) of the whole command, file reading and writing included;
  best of {repeats}.
  **time vs fastest**: that CPU time over the fastest tool's.
- **peak MB**: maximum resident set size of that run (GNU time);
  **vs least**: over the smallest.
- **dur. err**: output duration minus 90 s, in ms; **worst dur. err**: the
  largest error (by size) of the five stretches (music, sine, clicks, loop,
  speech; ratio 1.5 or 2).
- **purity**: 8 s 440 Hz sine ×1.5; middle half of the output; energy within
  ±30 Hz of 440 Hz against all other energy above 20 Hz, in dB (higher is
  better); **vs best**: difference to the best tool in dB.
- **pitch err**: 220 Hz tone with 8 harmonics shifted +5 semitones at ratio
  1; interpolated spectral peak of the middle half near 293.66 Hz, error in
  cents.
- **click width**: click train (decaying 1 ms noise bursts every 250 ms) ×2;
  mean length holding the central 90 % of each click's energy within ±250 ms
  of its peak, in ms (lower is sharper); **vs sharpest**: over the sharpest.
- **pre-echo**: energy 50 to 5 ms before each click's peak against the
  clicks' energy, pooled over the clicks, in dB (floor -120; lower is better).
  A tool that repeats a click shows the earlier copy here or in the width.
"""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    values = defaultdict(list)
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            tool, case, key, value = parts
            try:
                values[(tool, case, key)].append(float(value))
            except ValueError:
                pass
    meta = {}
    with open(sys.argv[2]) as f:
        for line in f:
            if "\t" in line:
                k, v = line.rstrip("\n").split("\t", 1)
                meta[k] = v

    def get(tool, case, key, pick=min):
        v = values.get((tool, case, key))
        return pick(v) if v else None

    rows = {}
    for tool, _ in TOOLS:
        cpu = get(tool, "music", "cpu_s")
        errs = [get(tool, c, "duration_err_ms") for c in STRETCH_CASES]
        errs = [e for e in errs if e is not None]
        rows[tool] = {
            "cpu": cpu,
            "xrt": TIMED_SECONDS / cpu if cpu else None,
            "wall": get(tool, "music", "wall_s"),
            "rss": (get(tool, "music", "maxrss_kb", max) or 0) / 1024 or None,
            "dur": get(tool, "music", "duration_err_ms"),
            "worstdur": max(errs, key=abs) if errs else None,
            "purity": get(tool, "sine", "purity_db"),
            "cents": get(tool, "pitch", "pitch_err_cents"),
            "width": get(tool, "clicks", "click_width_ms"),
            "pre": get(tool, "clicks", "pre_echo_db"),
        }

    def best(key, pick):
        v = [r[key] for r in rows.values() if r[key] is not None]
        return pick(v) if v else None

    fastest, least = best("cpu", min), best("rss", min)
    purest, sharpest = best("purity", max), best("width", min)

    def fmt(v, form, suffix=""):
        return "–" if v is None else format(v, form) + suffix

    def rel(v, ref, form=".2f", suffix="×"):
        return "–" if v is None or not ref else format(v / ref, form) + suffix

    head = ["tool", "× real time", "time vs fastest", "peak MB", "vs least", "dur. err ms",
            "worst dur. err ms", "purity dB", "vs best dB", "pitch err cents", "click width ms",
            "vs sharpest", "pre-echo dB"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join(["---"] + ["--:"] * (len(head) - 1)) + "|"]
    for tool, name in TOOLS:
        r = rows[tool]
        cells = [name, fmt(r["xrt"], ".1f"), rel(r["cpu"], fastest), fmt(r["rss"], ".1f"),
                 rel(r["rss"], least), fmt(r["dur"], "+.1f"), fmt(r["worstdur"], "+.1f"),
                 fmt(r["purity"], ".1f"),
                 "–" if r["purity"] is None else format(r["purity"] - purest, "+.1f"),
                 fmt(r["cents"], "+.2f"), fmt(r["width"], ".1f"), rel(r["width"], sharpest),
                 fmt(r["pre"], ".1f")]
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("| input, unprocessed | | | | | | | " + fmt(get("input", "sine", "purity_db"), ".1f")
                 + " | | | " + fmt(get("input", "clicks", "click_width_ms"), ".1f") + " | | "
                 + fmt(get("input", "clicks", "pre_echo_db"), ".1f") + " |")

    detail_head = ["tool", "CPU s", "wall s"] + [f"dur. err ms {c}" for c in STRETCH_CASES] + [
        "dur. err ms speech +5 st", "level dB music", "click offset ms", "failed runs"]
    detail = ["| " + " | ".join(detail_head) + " |",
              "|" + "|".join(["---"] + ["--:"] * (len(detail_head) - 1)) + "|"]
    for tool, name in TOOLS:
        failed = sum(1 for (t, _, k) in values if t == tool and k == "failed")
        cells = [name, fmt(rows[tool]["cpu"], ".2f"), fmt(rows[tool]["wall"], ".2f")]
        cells += [fmt(get(tool, c, "duration_err_ms"), "+.1f") for c in STRETCH_CASES]
        cells += [fmt(get(tool, "speech-up", "duration_err_ms"), "+.1f"),
                  fmt(get(tool, "music", "level_db"), "+.2f"),
                  fmt(get(tool, "clicks", "click_offset_ms"), "+.1f"), str(failed)]
        detail.append("| " + " | ".join(cells) + " |")

    info = ", ".join(f"{k} {meta[k]}" for k in ("soundstretch", "sox", "sonic", "sbsms") if k in meta)
    text = "\n".join(
        ["# Time-stretcher comparison", "",
         f"Host: {meta.get('host', '?')}; commit {meta.get('commit', '?')}; peers: {info}.", ""]
        + lines + ["", LEGEND.format(repeats=meta.get("repeats", "?")), "## Details", ""] + detail
        + ["", "Level: RMS of output against input. Click offset: mean position of the click peaks "
           "against the input positions times 2 (a constant delay or early output).", ""])
    print(text)
    with open(sys.argv[3], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
