#!/usr/bin/env python3
"""Turns the measurements of run.sh into the comparison tables.

usage: report.py RESULTS.tsv META.tsv OUT.md
RESULTS.tsv lines: variant, case, measure, value. Prints the Markdown and
writes it to OUT.md.
"""
import statistics
import sys
from collections import defaultdict

ENGINES = [("finer", "Tessaly finer (R3)"), ("faster", "Tessaly faster (R2)")]
PEERS = [("soundstretch", "SoundTouch"), ("sox", "sox"), ("sonic", "sonic"), ("sbsms", "SBSMS")]
TOOLS = ENGINES + PEERS
TIMED_SECONDS = 60.0
# The round-trip means: over everything, and over the recordings (from
# Debian packages) and the generated signals apart, as the generated set was
# the whole mean before there were recordings.
RECORDED = ["voice", "rec1", "rec2", "rec3", "rec4", "rec5"]
GENERATED = ["speech", "speech2", "loop", "music20"]
ROUND_TRIP_SETS = {"all": GENERATED + RECORDED, "recorded": RECORDED, "generated": GENERATED}
HIGHER, LOWER, ZERO = "higher", "lower", "zero"

# label, case, key, better, format; key "xrt" is 60 s over the best CPU time,
# "lsd_mean:SET" the mean over ROUND_TRIP_SETS[SET] at the case's ratio.
ROWS = [
    ("speed ×1.5 (× real time)", "speed1.5", "xrt", HIGHER, ".1f"),
    ("speed ×0.75 (× real time)", "speed0.75", "xrt", HIGHER, ".1f"),
    ("speed +5 st (× real time)", "speed+5", "xrt", HIGHER, ".1f"),
    ("click train ×2: count error", "clicks2", "click_count_err", ZERO, "+.0f"),
    ("click train ×0.5: count error", "clicks0.5", "click_count_err", ZERO, "+.0f"),
    ("click spread ×2 (ms)", "clicks2", "click_spread_ms", LOWER, ".2f"),
    ("click pre-echo ×0.5 (dB)", "clicks0.5", "pre_echo_db", LOWER, ".1f"),
    ("sweep round trip r=1.5, LSD (dB)", "rt-sweep-1.5", "lsd_db", LOWER, ".2f"),
    ("sweep round trip r=0.7, LSD (dB)", "rt-sweep-0.7", "lsd_db", LOWER, ".2f"),
    ("round trip r=1.5, mean LSD (dB)", "1.5", "lsd_mean:all", LOWER, ".2f"),
    ("round trip r=0.7, mean LSD (dB)", "0.7", "lsd_mean:all", LOWER, ".2f"),
    ("… recordings only, r=1.5", "1.5", "lsd_mean:recorded", LOWER, ".2f"),
    ("… recordings only, r=0.7", "0.7", "lsd_mean:recorded", LOWER, ".2f"),
    ("… generated only, r=1.5", "1.5", "lsd_mean:generated", LOWER, ".2f"),
    ("… generated only, r=0.7", "0.7", "lsd_mean:generated", LOWER, ".2f"),
    ("stereo image instability ×1.5 (dB)", "image1.5", "image_db", LOWER, ".2f"),
    ("stereo image instability ×0.7 (dB)", "image0.7", "image_db", LOWER, ".2f"),
    ("sine purity ×1.5 (dB)", "sine", "purity_db", HIGHER, ".1f"),
    ("output of a 14-frame input ×1.25 (frames; 17.5 due)", "short", "frames", None, ".0f"),
    ("pitch error +5 st (cents)", "pitch", "pitch_err_cents", ZERO, "+.2f"),
    ("duration error, 60 s ×1.5 (ms)", "speed1.5", "duration_err_ms", ZERO, "+.1f"),
]
# The input's own figure, where it has one: (case, key) as the input was recorded.
INPUT = {"click spread ×2 (ms)": ("clicks2", "click_spread_ms"),
         "stereo image instability ×1.5 (dB)": ("image1.5", "image_db"),
         "stereo image instability ×0.7 (dB)": ("image1.5", "image_db"),
         "sine purity ×1.5 (dB)": ("sine", "purity_db")}

LEGEND = """\
Rows marked *real-time* run the engines through `tessaly-stretch --realtime`
(blocks, as playback does); the peers have no real-time mode. **best peer** is
the best of SoundTouch, sox, sonic and SBSMS. Definitions:

- **speed**: 60 s of 44.1 kHz stereo music (+5 st at ratio 1), pinned to one
  core, 60 s over the CPU time (user + system) of the whole command, file
  reading and writing included; best of {repeats}.
- **clicks**: single-sample impulses, 4 per second, 6 s. Peaks are local
  maxima of the 1 ms RMS envelope above 30 % of the loudest, at least 30 ms
  apart; **count error** = peaks found minus clicks expected (24). A click's
  peak is a peak that is also the loudest envelope within ±40 ms. **spread** =
  ms holding the central 80 % of the energy within ±40 ms of each click's
  peak, median over clicks. **pre-echo** = energy 40…2 ms before the peak
  over energy from 2 ms before to 40 ms after, dB, median over clicks (floor
  −120).
- **LSD** (log-spectral distance): the input stretched by r and the result
  by 1/r, against the input; 2048-point Hann power spectra, hop 512, floored
  60 dB below the highest bin; per frame the RMS over 40 Hz–16 kHz of the dB
  difference, averaged over the frames that sound, at the lag of least
  distance within ±25 ms of the lag of best correlation (±100 ms) and of
  lag 0. Sweep:
  100 Hz–8 kHz exponential, 6 s. **mean**: over ten signals. Recorded: a
  voice (11 s, alsa-utils' eight speaker-test announcements) and five 20 s
  excerpts of stereo music (the first five tracks of drascula-music, from
  20 s in). Generated: two espeak-ng voices, the 8 s drum-and-chord loop
  and 20 s of music with vibrato.
- **stereo image instability**: 8 s of nine tones with vibrato, re-attacked
  every 0.5 s, each in its own octave band and panned its own way; per
  octave band (63 Hz–16 kHz) the standard deviation over frames of the
  inter-channel level difference, averaged over bands.
- **sine purity**: 440 Hz ×1.5, middle half; energy within ±30 Hz against
  all other energy above 20 Hz.
- **14-frame input**: frames written for a 14-frame 440 Hz sine at ×1.25.
"""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    values = defaultdict(list)
    profile = defaultdict(list)
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            variant, case, key, value = parts
            try:
                v = float(value)
            except ValueError:
                continue
            if case == "profile":
                profile[variant].append((key, v))
            else:
                values[(variant, case, key)].append(v)
    meta = {}
    with open(sys.argv[2]) as f:
        for line in f:
            if "\t" in line:
                k, v = line.rstrip("\n").split("\t", 1)
                meta[k] = v

    def get(variant, case, key, pick=min):
        v = values.get((variant, case, key))
        return pick(v) if v else None

    def cell(variant, case, key):
        if key == "xrt":
            cpu = get(variant, case, "cpu_s")
            return TIMED_SECONDS / cpu if cpu else None
        if key.startswith("lsd_mean:"):
            v = [get(variant, f"rt-{s}-{case}", "lsd_db") for s in ROUND_TRIP_SETS[key.split(":")[1]]]
            return statistics.mean(v) if None not in v else None
        return get(variant, case, key)

    def fmt(v, form):
        return "–" if v is None else format(v, form)

    def best_of(vals, better):
        vals = [v for v in vals if v is not None]
        if not vals or better is None:
            return None
        if better == HIGHER:
            return max(vals)
        if better == LOWER:
            return min(vals)
        return min(vals, key=abs)

    head = ["measure"] + [name for _, name in TOOLS] + ["best peer", "input"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join(["---"] + ["--:"] * (len(head) - 1)) + "|"]
    for label, case, key, better, form in ROWS:
        cells = [cell(t, case, key) for t, _ in TOOLS]
        peer = best_of(cells[len(ENGINES):], better)
        inp = INPUT.get(label)
        inp = get("input", *inp) if inp else None
        lines.append("| " + " | ".join([label] + [fmt(v, form) for v in cells] + [fmt(peer, form), fmt(inp, form)])
                     + " |")
        if case.startswith("speed"):
            continue
        rt = [cell(t + "-rt", case, key) for t, _ in ENGINES]
        if any(v is not None for v in rt):
            lines.append("| " + " | ".join(["… *real-time*"] + [fmt(v, form) for v in rt] + [""] * (len(PEERS) + 2))
                         + " |")

    # Memory against input length.
    minutes = sorted({int(c[3:]) for (_, c, k) in values if c.startswith("mem") and k == "maxrss_kb"})
    limit = meta.get("mem_cpu_limit", "?")
    mem = ["| tool | " + " | ".join(f"peak MB, {m} min" for m in minutes) + " | "
           + " | ".join(f"CPU s, {m} min" for m in minutes) + " |",
           "|" + "|".join(["---"] + ["--:"] * (2 * len(minutes))) + "|"]
    for tool, name in TOOLS:
        peaks, cpus = [], []
        for m in minutes:
            rss = get(tool, f"mem{m}", "maxrss_kb", max)
            stopped = get(tool, f"mem{m}", "stopped_s") is not None
            peaks.append("–" if rss is None else ("≥ " if stopped else "") + format(rss / 1024, ".0f"))
            cpu = get(tool, f"mem{m}", "cpu_s")
            cpus.append("–" if cpu is None else format(cpu, ".1f") + (f" (stopped at {limit} s)" if stopped else ""))
        mem.append("| " + " | ".join([name] + peaks + cpus) + " |")

    # Round trips per signal, so the means can be traced: one table a ratio.
    signals = ["sweep"] + ROUND_TRIP_SETS["all"]
    variants = [(t, n) for t, n in ENGINES] + [(t + "-rt", n + " real-time") for t, n in ENGINES] + PEERS
    detail = []
    for r in ("1.5", "0.7"):
        rt_head = [f"r={r}"] + [name for _, name in variants]
        detail += ["| " + " | ".join(rt_head) + " |", "|" + "|".join(["---"] + ["--:"] * (len(rt_head) - 1)) + "|"]
        for sig in signals:
            detail.append("| " + " | ".join([sig] + [fmt(get(v, f"rt-{sig}-{r}", "lsd_db"), ".2f")
                                                     for v, _ in variants]) + " |")
        detail.append("")
    failed = [f"{name} {n}" for v, name in variants
              if (n := sum(1 for (t, _, k) in values if t == v and k == "failed"))]
    detail.append("Failed runs: " + (", ".join(failed) if failed else "none") + ".")

    # Profile: share of the samples and CPU µs per input hop.
    prof = []
    for tool, name in ENGINES:
        if not profile.get(tool):
            continue
        cpu = get(tool, "speed1.5", "cpu_s")
        hop = meta.get(f"hop_{tool}", "")
        hops = TIMED_SECONDS * 44100 / float(hop) if hop else None
        per_hop = cpu * 1e6 / hops if cpu and hops else None
        prof.append(f"**{name}**, 60 s ×1.5: input hop {hop or '?'} frames, "
                    f"{fmt(per_hop, '.1f')} µs of CPU per hop in all.")
        prof.append("")
        prof.append("| function | share % | µs per hop |")
        prof.append("|---|--:|--:|")
        for sym, pct in sorted(profile[tool], key=lambda p: -p[1]):
            prof.append(f"| `{sym.replace('|', '/')}` | {pct:.1f} | "
                        f"{fmt(per_hop * pct / 100 if per_hop else None, '.2f')} |")
        prof.append("")

    info = ", ".join(f"{k} {meta[k]}" for k in ("soundstretch", "sox", "sonic", "sbsms") if k in meta)
    text = "\n".join(
        ["# Time-stretcher comparison", "",
         f"Host: {meta.get('host', '?')}; commit {meta.get('commit', '?')}; peers: {info}.", ""]
        + lines + ["", LEGEND.format(repeats=meta.get("repeats", "?"))]
        + (["## Peak memory against input length", "",
            "The 60 s music repeated, stretched ×1.5 offline, pinned to one core; maximum resident set "
            f"size (GNU time). A run stopped at the CPU limit ({limit} s) shows its peak so far.", ""]
           + mem + [""] if minutes else [])
        + ["## Round trips per signal (LSD, dB)", ""] + detail
        + (["", "## Where the engines' time goes", "",
            "Sampled by `perf` (functions above 1.5 % of the samples); µs per hop is the "
            "CPU time of the ×1.5 speed run divided over the input hops.", ""] + prof if prof else [])
        + [""])
    print(text)
    with open(sys.argv[3], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
