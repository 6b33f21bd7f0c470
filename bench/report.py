#!/usr/bin/env python3
"""Prints the benchmark summary table and tells whether every budget is met.

    report.py --regexp regexp.json --crawl crawl.json [--markdown]

Reads Google Benchmark's JSON output of regexp_bench and the JSON of
crawl_bench.py; a missing or failed part counts as a missed budget. Exits 1
when any budget is missed.
"""

import argparse
import json
import sys
from pathlib import Path

MB = 1e6
MIB = 1 << 20
EXTRACTION_BUDGET = 300 * MB  # bytes per second, on every page
NEAR_WALL_RATIO = 1.25
FAR_WALL_RATIO = 1.05
FAR_FLOOR_SLACK = 1.10
# booklist -j 8 against -j 1, and -j 8 and -j 16 against curl --parallel in
# two phases with the same --parallel-max and the floor of N in flight:
# ceil(requests / N) round trips, and 2 for the TLS handshake.
FAR_JOBS_VS_SERIAL = 0.2
FAR_JOBS_VS_CURL = {8: 1.0, 16: 1.05}
FAR_JOBS_VS_FLOOR = {8: 1.1, 16: 1.2}
FAR_WIDE_CPU_RATIO = 1.0
NEAR_JOBS_VS_SERIAL = 1.0
NEAR_JOBS_CPU_RATIO = 1.2
# The command line on loopback against curl at the same requests in flight:
# -j 1 against curl on one connection, -j 16 against curl's two phases.
NEAR_VS_CURL = 1.0
JOBS_RSS_RATIO = 1.5
JOBS_RSS_EXTRA = 8 * MIB
# -j 16 against a hostile site: the fetch-ahead's memory budget (32 MiB)
# and a small fixed figure beside what -j 1 holds, and no slower than it.
HOSTILE_RSS_EXTRA = 48 * MIB
HOSTILE_WALL_RATIO = 1.0
PROTOCOLS = {"h2": "HTTP/2", "h1": "HTTP/1.1"}
# --db against the same crawl without it: one transaction per listing page.
STORE_WALL_RATIO = 1.1
STORE_CPU_RATIO = 1.1
# A --new update of the growing catalogue, against its full harvest through
# the relay: a listing page with the new books and one with none, the new
# books' download pages, and a small share of the full harvest's wall.
UPDATE_LISTING_PAGES = 2
UPDATE_WALL_SHARE = 0.03
# Pages whose time per call is reported (the rule's compilation is a large
# share of it), not a throughput.
PER_CALL_PAGES = {"page-30KB", "empty"}


def load(path):
    try:
        return json.loads(Path(path).read_text())
    except (OSError, ValueError) as e:
        return {"error": f"cannot read {path}: {e}"}


def rows_of_crawl(crawl):
    rows = []
    near = crawl.get("near")
    if near:
        b, c = near["booklist"], near["curl"]
        rows.append(("crawl, loopback: wall",
                     f"{b['wall'] * 1000:.0f} ms vs curl {c['wall'] * 1000:.0f} ms = {near['wall_ratio']:.2f}x",
                     f"<= {NEAR_WALL_RATIO}x", near["wall_ratio"] <= NEAR_WALL_RATIO))
        rows.append(("crawl, loopback: CPU",
                     f"{b['cpu'] * 1000:.0f} ms vs curl {c['cpu'] * 1000:.0f} ms = {near['cpu_ratio']:.2f}x",
                     "reported", None))
        conns = sorted(set(b["connections"]))
        rows.append(("crawl, loopback: TCP connections",
                     f"{'/'.join(map(str, conns))} per run ({near['requests']} requests, "
                     f"{near['rounds']} runs)", "1", conns == [1]))
    else:
        rows.append(("crawl, loopback", "not measured", f"<= {NEAR_WALL_RATIO}x", False))
    far = crawl.get("far")
    if far:
        b, c = far["booklist"], far["curl"]
        rows.append(("crawl, 20 ms RTT: wall vs curl",
                     f"{b['wall']:.2f} s vs curl {c['wall']:.2f} s = {far['wall_ratio']:.3f}x",
                     f"<= {FAR_WALL_RATIO}x", far["wall_ratio"] <= FAR_WALL_RATIO))
        floor_ratio = b["wall"] / far["floor"]
        rows.append(("crawl, 20 ms RTT: wall vs floor",
                     f"{b['wall']:.2f} s vs ({far['requests']}+3) x {far['rtt'] * 1000:g} ms = "
                     f"{far['floor']:.2f} s: {floor_ratio:.3f}x (relay's own RTT "
                     f"{far.get('relay_rtt', 0) * 1000:.1f} ms)",
                     f"<= {FAR_FLOOR_SLACK}x", floor_ratio <= FAR_FLOOR_SLACK))
        rows.append(("crawl, 20 ms RTT: CPU",
                     f"{b['cpu'] * 1000:.0f} ms vs curl {c['cpu'] * 1000:.0f} ms = {far['cpu_ratio']:.2f}x",
                     "reported", None))
        conns = sorted(set(b["connections"]))
        rows.append(("crawl, 20 ms RTT: TCP connections", f"{'/'.join(map(str, conns))} per run",
                     "1", conns == [1]))
    else:
        rows.append(("crawl, 20 ms RTT", "not measured", f"<= {FAR_WALL_RATIO}x", False))
    rows += rows_of_parallel(crawl)
    rows += rows_of_hostile(crawl)
    rows += rows_of_store(crawl)
    mem = crawl.get("memory")
    if mem:
        budget = 1.5 * mem["page_bytes"] + 16 * MIB
        rows.append((f"memory: peak RSS, {mem['page_bytes'] // MIB} MiB page",
                     f"{mem['peak_rss'] / MIB:.1f} MiB", f"<= {budget / MIB:.0f} MiB",
                     mem["peak_rss"] <= budget))
    else:
        rows.append(("memory: peak RSS", "not measured", "<= 112 MiB", False))
    return rows


def rows_of_parallel(crawl):
    rows = []
    par = crawl.get("parallel")
    if par:
        s, p, n = par["j1"], par["jN"], par["jobs"]
        req = par["requests"]
        for mine, curl, what in (("j1", "curl", "-j 1, loopback: {} vs curl on one connection"),
                                 ("jW", "curlW", f"-j {par['wide']}, loopback: {{}} vs curl "
                                                 f"--parallel-max {par['wide']}, two phases")):
            if curl not in par:
                continue
            b, c = par[mine], par[curl]
            for field in ("wall", "cpu"):
                ratio = b[field] / c[field]
                rows.append((what.format("wall" if field == "wall" else "CPU"),
                             f"{b[field] / req * 1e6:.0f} us vs {c[field] / req * 1e6:.0f} us "
                             f"a request = {ratio:.2f}x",
                             f"<= {NEAR_VS_CURL}x", ratio <= NEAR_VS_CURL))
        ratio = p["wall"] / s["wall"]
        rows.append((f"-j {n}, loopback: wall vs -j 1",
                     f"{p['wall'] * 1000:.0f} ms vs {s['wall'] * 1000:.0f} ms = {ratio:.2f}x "
                     f"({par['rounds']} runs each)",
                     f"<= {NEAR_JOBS_VS_SERIAL}x", ratio <= NEAR_JOBS_VS_SERIAL))
        # Both crawls make the same requests, so CPU per request compares as CPU.
        req = par["requests"]
        ratio = p["cpu"] / s["cpu"]
        rows.append((f"-j {n}, loopback: CPU per request vs -j 1",
                     f"{p['cpu'] / req * 1e6:.0f} us vs {s['cpu'] / req * 1e6:.0f} us = {ratio:.2f}x",
                     f"<= {NEAR_JOBS_CPU_RATIO}x", ratio <= NEAR_JOBS_CPU_RATIO))
        conns = sorted(set(p["connections"]))
        rows.append((f"-j {n}, loopback: TCP connections", f"{'/'.join(map(str, conns))} per run",
                     "reported", None))
        w = par.get("jW")
        if w:
            wide = par["wide"]
            ratio = w["wall"] / s["wall"]
            rows.append((f"-j {wide}, loopback: wall vs -j 1",
                         f"{w['wall'] * 1000:.0f} ms vs {s['wall'] * 1000:.0f} ms = {ratio:.2f}x",
                         f"<= {NEAR_JOBS_VS_SERIAL}x", ratio <= NEAR_JOBS_VS_SERIAL))
            ratio = w["cpu"] / s["cpu"]
            rows.append((f"-j {wide}, loopback: CPU per request vs -j 1",
                         f"{w['cpu'] / req * 1e6:.0f} us vs {s['cpu'] / req * 1e6:.0f} us = {ratio:.2f}x",
                         f"<= {NEAR_JOBS_CPU_RATIO}x", ratio <= NEAR_JOBS_CPU_RATIO))
            conns = sorted(set(w["connections"]))
            rows.append((f"-j {wide}, loopback: TCP connections",
                         f"{'/'.join(map(str, conns))} per run", "1", conns == [1]))
        mem = par["memory"]
        if "jW" in mem:
            budget = mem["j1"] + HOSTILE_RSS_EXTRA
            rows.append((f"-j {par['wide']}, memory: peak RSS of the crawl",
                         f"{mem['jW'] / MIB:.1f} MiB vs -j 1 {mem['j1'] / MIB:.1f} MiB",
                         f"<= -j 1 + {HOSTILE_RSS_EXTRA // MIB} MiB = {budget / MIB:.1f} MiB",
                         mem["jW"] <= budget))
        budget = JOBS_RSS_RATIO * mem["j1"] + JOBS_RSS_EXTRA
        rows.append((f"-j {n}, memory: peak RSS of the crawl",
                     f"{mem['jN'] / MIB:.1f} MiB vs -j 1 {mem['j1'] / MIB:.1f} MiB "
                     f"({mem['rounds']} runs each)",
                     f"<= {JOBS_RSS_RATIO} x -j 1 + {JOBS_RSS_EXTRA // MIB} MiB = {budget / MIB:.1f} MiB",
                     mem["jN"] <= budget))
    else:
        rows.append(("-j 8, loopback", "not measured", f"<= {NEAR_JOBS_VS_SERIAL}x -j 1", False))
    far_runs = crawl.get("far_parallel")
    if not far_runs:
        rows.append(("-j 8 and -j 16, through the relay", "not measured",
                     f"<= {FAR_JOBS_VS_CURL[8]}x curl", False))
        return rows
    for far in far_runs:
        rtt = far["rtt"] * 1000
        req = far["requests"]
        for n in far["widths"]:
            p, c = far[f"j{n}"], far[f"curl{n}"]
            ratio = p["wall"] / c["wall"]
            rows.append((f"-j {n}, {rtt:g} ms RTT: wall vs curl --parallel-max {n}",
                         f"{p['wall']:.2f} s vs curl two phases {c['wall']:.2f} s = {ratio:.3f}x "
                         f"({far['rounds']} runs each)",
                         f"<= {FAR_JOBS_VS_CURL[n]}x", ratio <= FAR_JOBS_VS_CURL[n]))
            trips = -(-req // n) + 2
            floor = trips * far["rtt"]
            ratio = p["wall"] / floor
            # -j 8's floor is a budget at 100 ms only.
            judged = n != 8 or rtt >= 100
            rows.append((f"-j {n}, {rtt:g} ms RTT: wall vs floor of {n} in flight",
                         f"{p['wall']:.2f} s vs ({-(-req // n)}+2) x {rtt:g} ms = {floor:.2f} s: "
                         f"{ratio:.3f}x (relay's own RTT {far.get('relay_rtt', 0) * 1000:.1f} ms; "
                         f"curl {c['wall'] / floor:.3f}x)",
                         f"<= {FAR_JOBS_VS_FLOOR[n]}x" if judged else "reported",
                         ratio <= FAR_JOBS_VS_FLOOR[n] if judged else None))
            conns = sorted(set(p["connections"]))
            curl_conns = sorted(set(c["connections"]))
            rows.append((f"-j {n}, {rtt:g} ms RTT: TCP connections",
                         f"{'/'.join(map(str, conns))} per run (curl {'/'.join(map(str, curl_conns))})",
                         "1", conns == [1]))
        s = far.get("j1")
        cpus = ", ".join(f"-j {n} {far[f'j{n}']['cpu'] * 1000:.0f} ms, "
                         f"curl {n} {far[f'curl{n}']['cpu'] * 1000:.0f} ms" for n in far["widths"])
        if s:
            p = far[f"j{far['widths'][0]}"]
            ratio = p["wall"] / s["wall"]
            rows.append((f"-j {far['widths'][0]}, {rtt:g} ms RTT: wall vs -j 1",
                         f"{p['wall']:.2f} s vs {s['wall']:.2f} s = {ratio:.3f}x",
                         f"<= {FAR_JOBS_VS_SERIAL}x", ratio <= FAR_JOBS_VS_SERIAL))
            w = far[f"j{far['widths'][-1]}"]
            ratio = w["cpu"] / s["cpu"]
            rows.append((f"-j {far['widths'][-1]}, {rtt:g} ms RTT: CPU per request vs -j 1",
                         f"{w['cpu'] / req * 1e6:.0f} us vs {s['cpu'] / req * 1e6:.0f} us = "
                         f"{ratio:.2f}x", f"<= {FAR_WIDE_CPU_RATIO}x",
                         ratio <= FAR_WIDE_CPU_RATIO))
            cpus = f"-j 1 {s['cpu'] * 1000:.0f} ms, " + cpus
        rows.append((f"-j N, {rtt:g} ms RTT: CPU", cpus, "reported", None))
    return rows


def rows_of_hostile(crawl):
    hostile = crawl.get("hostile")
    if not hostile:
        return [("-j 16, hostile site", "not measured", "<= -j 1 + 48 MiB", False)]
    rows = []
    n, rounds = hostile["jobs"], hostile["rounds"]
    for kind, what in (("bomb", "gzip-bomb download pages"),
                       ("big", f"listing pages of {hostile.get('listing_mib', 64)} MiB")):
        for proto, name in PROTOCOLS.items():
            h = hostile.get(f"{kind}-{proto}")
            if not h:
                continue
            s, p = h["j1"], h["jN"]
            budget = s["rss"] + HOSTILE_RSS_EXTRA
            asked = (f"; download pages asked {p['downloads']:.0f} vs {s['downloads']:.0f}"
                     if kind == "bomb" else "")
            rows.append((f"-j {n}, {what}, {name}: peak RSS",
                         f"{p['rss'] / MIB:.1f} MiB vs -j 1 {s['rss'] / MIB:.1f} MiB "
                         f"({rounds} runs each{asked})",
                         f"<= -j 1 + {HOSTILE_RSS_EXTRA // MIB} MiB = {budget / MIB:.1f} MiB",
                         p["rss"] <= budget))
            if kind == "big":
                ratio = p["wall"] / s["wall"]
                rows.append((f"-j {n}, {what}, {name}: wall vs -j 1",
                             f"{p['wall']:.2f} s vs {s['wall']:.2f} s = {ratio:.2f}x",
                             f"<= {HOSTILE_WALL_RATIO}x", ratio <= HOSTILE_WALL_RATIO))
    return rows


def rows_of_store(crawl):
    rows = []
    over = crawl.get("store")
    if over:
        p, d = over["plain"], over["db"]
        ratio = d["wall"] / p["wall"]
        rows.append(("--db, loopback: wall vs without",
                     f"{d['wall'] * 1000:.0f} ms vs {p['wall'] * 1000:.0f} ms = {ratio:.2f}x "
                     f"({over['rounds']} runs each, {over['requests']} requests, same records)",
                     f"<= {STORE_WALL_RATIO}x", ratio <= STORE_WALL_RATIO))
        ratio = d["cpu"] / p["cpu"]
        rows.append(("--db, loopback: CPU vs without",
                     f"{d['cpu'] * 1000:.0f} ms vs {p['cpu'] * 1000:.0f} ms = {ratio:.2f}x",
                     f"<= {STORE_CPU_RATIO}x", ratio <= STORE_CPU_RATIO))
    else:
        rows.append(("--db, loopback", "not measured", f"<= {STORE_WALL_RATIO}x", False))
    grow = crawl.get("store_update")
    if not grow:
        rows.append(("--new update", "not measured", f"< {UPDATE_WALL_SHARE:.0%} of a harvest",
                     False))
        return rows
    full, upd, size, dump = grow["full"], grow["update"], grow["size"], grow["dump"]
    added, rtt = grow["added"], grow["rtt"] * 1000
    what = f"--new, {added} new of {grow['pages']} pages, {rtt:g} ms RTT"
    listing = sorted({len(u["listing"]) for u in upd["runs"]})
    downloads = sorted({len(u["downloads"]) for u in upd["runs"]})
    pages = ", ".join(upd["runs"][0]["listing"])
    rows.append((f"{what}: requests",
                 f"{'/'.join(map(str, listing))} listing pages ({pages}) + "
                 f"{'/'.join(map(str, downloads))} download pages + robots.txt "
                 f"({'the new books' if upd['requests_ok'] else 'not only the new books'}; "
                 f"{upd['rounds']} runs)",
                 f"<= {UPDATE_LISTING_PAGES} listing + the {added} new download pages "
                 f"+ robots.txt once",
                 upd["requests_ok"]))
    rows.append((f"{what}: output",
                 f"{'the' if upd['output_ok'] else 'not only the'} {added} new books' records "
                 f"({upd['expected_bytes']} bytes)", "exactly those", upd["output_ok"]))
    share = upd["wall"] / full["wall"]
    rows.append((f"{what}: wall vs full harvest",
                 f"{upd['wall']:.2f} s vs {full['wall']:.1f} s = {share:.2%} (harvest once, "
                 f"{full['requests']} requests over {full['connections']} connections; "
                 f"relay's own RTT {grow['relay_rtt'] * 1000:.1f} ms)",
                 f"< {UPDATE_WALL_SHARE:.0%}", share < UPDATE_WALL_SHARE))
    rows.append((f"{what}: CPU",
                 f"update {upd['cpu'] * 1000:.0f} ms, full harvest {full['cpu']:.2f} s",
                 "reported", None))
    rows.append((f"store, {grow['pages']} pages: size per record",
                 f"{size['bytes'] / size['records']:.0f} bytes ({size['bytes'] / MIB:.1f} MiB, "
                 f"{size['records']} records of {size['books']} books: "
                 f"{size['bytes'] / size['books']:.0f} bytes a book)", "reported", None))
    if not dump["same_as_fresh"]:
        verdict = "differ"
    elif not dump["fresh_as_expected"]:
        verdict = "same bytes, but not the catalogue's records"
    else:
        verdict = "same bytes"
    rows.append((f"store, {grow['pages']} pages: --dump after --new vs a fresh harvest",
                 f"{verdict} ({dump['bytes']} vs {dump['fresh_bytes']} bytes)", "same bytes",
                 verdict == "same bytes"))
    return rows


def rows_of_regexp(regexp):
    rows = []
    benches = regexp.get("benchmarks")
    if not benches:
        return [("extraction", "not measured", ">= 300 MB/s", False)]
    for b in benches:
        name = b["name"]
        if b.get("error_occurred"):
            rows.append((f"extraction: {name}", f"wrong result: {b.get('error_message')}",
                         ">= 300 MB/s", False))
            continue
        if name.split("/")[0] in PER_CALL_PAGES:
            unit = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
            rows.append((f"extraction: {name}", f"{b['cpu_time'] * unit:.0f} us per call",
                         "reported", None))
            continue
        rate = b["bytes_per_second"]
        rows.append((f"extraction: {name}", f"{rate / MB:.0f} MB/s",
                     ">= 300 MB/s", rate >= EXTRACTION_BUDGET))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--regexp", required=True)
    parser.add_argument("--crawl", required=True)
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    crawl = load(args.crawl)
    regexp = load(args.regexp)
    rows = rows_of_crawl(crawl) + rows_of_regexp(regexp)
    header = ("benchmark", "figure", "budget", "result")
    table = [header] + [(n, f, b, "-" if ok is None else ("pass" if ok else "FAIL"))
                        for n, f, b, ok in rows]
    if args.markdown:
        for i, row in enumerate(table):
            print("| " + " | ".join(row) + " |")
            if i == 0:
                print("|" + "|".join("---" for _ in row) + "|")
    else:
        widths = [max(len(r[i]) for r in table) for i in range(4)]
        for i, row in enumerate(table):
            print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
            if i == 0:
                print("  ".join("-" * w for w in widths))
    for source in (crawl, regexp):
        if "error" in source:
            print(f"error: {source['error']}")
    missed = [n for n, _, _, ok in rows if ok is False]
    print(f"\n{len(missed)} budget(s) missed" + (": " + "; ".join(missed) if missed else ""))
    return 1 if missed or "error" in crawl or "error" in regexp else 0


if __name__ == "__main__":
    sys.exit(main())
