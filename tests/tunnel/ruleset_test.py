#!/usr/bin/env python3
"""Checks the geoip-cn and geosite-cn rule-sets that sing-box reads, and the script that builds them.

    ruleset_test.py SING_BOX RULES_DIR [--geoip-dir /usr/share/tor] [--geosite-list FILE]

1. Known addresses and domains, asked of the built files with `sing-box rule-set match`.
2. With --geoip-dir: the first and last address of CN blocks in tor-geoipdb's tables match,
   and the addresses just outside them do not.
3. With --geoip-dir and --geosite-list: the built files, decompiled, hold exactly the CN
   address space of the tables (as minimal CIDRs) and exactly the domains of the list.
4. tools/rulesets/make_rulesets.py on small hand-made tables: the exact CIDRs it writes, and
   its refusal of missing or malformed input.

`rule-set match` exits 0 whether or not anything matched; a match is reported as a
"match rules.[N]: ..." line on its standard error, and no line means no match.

Prints one line per failed case and exits non-zero if any failed.
"""

import argparse
import ipaddress
import json
import subprocess
import sys
import tempfile
from pathlib import Path

MAKE_RULESETS = Path(__file__).resolve().parents[2] / "tools" / "rulesets" / "make_rulesets.py"

MATCH_CASES = [
    # (rule-set, target, expected to match)
    ("geoip-cn", "114.114.114.114", True),
    ("geoip-cn", "223.5.5.5", True),
    ("geoip-cn", "240e:100::1", True),
    ("geoip-cn", "8.8.8.8", False),
    ("geoip-cn", "1.1.1.1", False),
    ("geoip-cn", "2001:4860:4860::8888", False),
    ("geoip-cn", "127.0.0.1", False),
    ("geoip-cn", "::1", False),
    ("geosite-cn", "www.baidu.com", True),
    ("geosite-cn", "baidu.com", True),
    ("geosite-cn", "taobao.com", True),
    ("geosite-cn", "weixin.qq.com", True),
    ("geosite-cn", "www.example.cn", True),
    ("geosite-cn", "www.moe.gov.cn", True),
    ("geosite-cn", "xn--fiqs8s", True),
    ("geosite-cn", "www.google.com", False),
    ("geosite-cn", "example.org", False),
    ("geosite-cn", "wikipedia.org", False),
    ("geosite-cn", "notbaidu.com", False),
    ("geosite-cn", "baidu.com.example.org", False),
    ("geosite-cn", "cn.example.com", False),
]

# Hand-made tor tables and the CIDRs they must give: a range that needs four blocks, two
# adjacent ranges that merge, two overlapping ranges that merge, other countries ignored.
SYNTHETIC_GEOIP = """\
# a comment line
16777217,16777222,CN
16777728,16777983,CN
16777984,16778239,CN
16778240,16778495,US
16779264,16779519,CN
16779392,16779775,CN
"""
SYNTHETIC_GEOIP6 = """\
# a comment line
2001:db8::,2001:db8::2,CN
2001:db9::,2001:db9::ffff,JP
240e::,240e:fff:ffff:ffff:ffff:ffff:ffff:ffff,CN
"""
SYNTHETIC_CIDRS = [
    "1.0.0.1/32", "1.0.0.2/31", "1.0.0.4/31", "1.0.0.6/32", "1.0.2.0/23", "1.0.8.0/23",
    "2001:db8::/127", "2001:db8::2/128", "240e::/20",
]
SYNTHETIC_LIST = "# header\ncn\n\n# group\nbaidu.com  # trailing comment\nqq.com\n"

BAD_INPUT_CASES = [
    # (what is wrong, file to replace or drop, its new text or None to drop it, expected in message)
    ("no geoip6 table", "geoip6", None, "install tor-geoipdb"),
    ("no geoip table", "geoip", None, "install tor-geoipdb"),
    ("range that ends before it starts", "geoip", "16777222,16777217,CN\n", "starts after it ends"),
    ("dotted address in the IPv4 table", "geoip", "1.0.0.1,1.0.0.6,CN\n", "bad address"),
    ("row with two fields", "geoip6", "2001:db8::,CN\n", "expected LOW,HIGH,COUNTRY"),
    ("upper case domain", "list", "cn\nBaidu.com\n", "lower case"),
    ("duplicate domain", "list", "cn\nqq.com\nbaidu.com\nqq.com\n", "already listed on line 2"),
    ("underscore in a domain", "list", "cn\nbad_name.com\n", "not a domain name"),
    ("empty label", "list", "cn\nbaidu..com\n", "not a domain name"),
]


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, message):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {message}")


def run(command):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=120)


def rule_set_matches(sing_box, srs, target):
    """Whether `target` matches the binary rule-set; raises if sing-box fails."""
    result = run([sing_box, "rule-set", "match", "--disable-color", "--format", "binary", srs, target])
    if result.returncode != 0:
        raise RuntimeError(f"sing-box rule-set match {srs} {target} exited {result.returncode}: "
                           f"{result.stderr.strip()}")
    return any(line.startswith("match rules.") for line in (result.stderr + result.stdout).splitlines())


def decompile(sing_box, srs, work):
    out = Path(work) / (Path(srs).stem + ".json")
    result = run([sing_box, "rule-set", "decompile", "--disable-color", "--output", out, srs])
    if result.returncode != 0:
        raise RuntimeError(f"sing-box rule-set decompile {srs} exited {result.returncode}: {result.stderr.strip()}")
    return json.loads(out.read_text())


def cn_intervals(table, parse):
    """The CN rows of a tor table as merged, sorted inclusive integer intervals."""
    rows = []
    for line in Path(table).read_text().splitlines():
        if line and not line.startswith("#"):
            low, high, country = line.split(",")
            if country == "CN":
                rows.append((parse(low), parse(high)))
    return merge(rows)


def merge(intervals):
    merged = []
    for low, high in sorted(intervals):
        if merged and low <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], high)
        else:
            merged.append([low, high])
    return [tuple(i) for i in merged]


def check_matches(results, sing_box, rules_dir):
    for rule_set, target, expected in MATCH_CASES:
        srs = rules_dir / f"{rule_set}.srs"
        try:
            got = rule_set_matches(sing_box, srs, target)
        except RuntimeError as e:
            results.check(False, str(e))
            continue
        results.check(got == expected, f"{target} {'should' if expected else 'should not'} match {rule_set}")


def check_block_edges(results, sing_box, rules_dir, geoip_dir):
    srs = rules_dir / "geoip-cn.srs"
    families = [("geoip", int, ipaddress.IPv4Address, 2**32 - 1),
                ("geoip6", lambda s: int(ipaddress.IPv6Address(s)), ipaddress.IPv6Address, 2**128 - 1)]
    for table, parse, address, top in families:
        blocks = cn_intervals(geoip_dir / table, parse)
        results.check(bool(blocks), f"{geoip_dir / table} has no CN rows")
        if not blocks:
            continue
        # The first, the last and three between: each is a maximal CN run, so the address
        # before it and the one after it are not CN.
        picks = sorted({0, len(blocks) // 4, len(blocks) // 2, 3 * len(blocks) // 4, len(blocks) - 1})
        for low, high in (blocks[i] for i in picks):
            edges = [(low, True), (high, True)]
            if low > 0:
                edges.append((low - 1, False))
            if high < top:
                edges.append((high + 1, False))
            for value, expected in edges:
                target = str(address(value))
                try:
                    got = rule_set_matches(sing_box, srs, target)
                except RuntimeError as e:
                    results.check(False, str(e))
                    continue
                results.check(got == expected,
                              f"{target} {'should' if expected else 'should not'} match geoip-cn "
                              f"(edge of the CN block {address(low)}-{address(high)} in {table})")


def check_contents(results, sing_box, rules_dir, geoip_dir, geosite_list, work):
    geoip = decompile(sing_box, rules_dir / "geoip-cn.srs", work)
    networks = [ipaddress.ip_network(c) for rule in geoip["rules"] for c in rule.get("ip_cidr", [])]
    for version, table, parse in [(4, "geoip", int), (6, "geoip6", lambda s: int(ipaddress.IPv6Address(s)))]:
        nets = [n for n in networks if n.version == version]
        covered = merge((int(n.network_address), int(n.broadcast_address)) for n in nets)
        results.check(covered == cn_intervals(geoip_dir / table, parse),
                      f"geoip-cn.srs does not cover exactly the CN addresses of {table}")
        results.check(nets == list(ipaddress.collapse_addresses(nets)),
                      f"geoip-cn.srs holds IPv{version} blocks that are unsorted, overlapping or mergeable")

    geosite = decompile(sing_box, rules_dir / "geosite-cn.srs", work)
    built = [d for rule in geosite["rules"] for d in rule.get("domain_suffix", [])]
    listed = [line.split("#", 1)[0].strip() for line in Path(geosite_list).read_text().splitlines()]
    listed = [d for d in listed if d]
    missing, extra = set(listed) - set(built), set(built) - set(listed)
    results.check(not missing and not extra and len(built) == len(listed),
                  f"geosite-cn.srs differs from {geosite_list}: missing {sorted(missing)[:5]}, "
                  f"extra {sorted(extra)[:5]}, {len(built)} built for {len(listed)} listed")


def make_rulesets(sing_box, inputs, out, work):
    return run([sys.executable, MAKE_RULESETS, "--sing-box", sing_box, "--geoip-dir", inputs,
                "--geosite-list", inputs / "list", "--out-dir", out, "--work-dir", work])


def write_synthetic(folder, replace=None, text=None):
    folder.mkdir(parents=True)
    files = {"geoip": SYNTHETIC_GEOIP, "geoip6": SYNTHETIC_GEOIP6, "list": SYNTHETIC_LIST}
    if replace:
        files[replace] = text
    for name, content in files.items():
        if content is not None:
            (folder / name).write_text(content)


def check_builder(results, sing_box, work):
    work = Path(work) / "builder"
    good = work / "good"
    write_synthetic(good / "in")
    result = make_rulesets(sing_box, good / "in", good / "out", good / "work")
    results.check(result.returncode == 0, f"make_rulesets.py failed on good input: {result.stderr.strip()}")
    if result.returncode == 0:
        source = json.loads((good / "work" / "geoip-cn.json").read_text())
        cidrs = [c for rule in source["rules"] for c in rule.get("ip_cidr", [])]
        results.check(cidrs == SYNTHETIC_CIDRS, f"synthetic tables gave {cidrs}, expected {SYNTHETIC_CIDRS}")
        domains = json.loads((good / "work" / "geosite-cn.json").read_text())["rules"][0]["domain_suffix"]
        results.check(domains == ["cn", "baidu.com", "qq.com"], f"synthetic list gave {domains}")
        for srs, target, expected in [("geoip-cn", "1.0.0.6", True), ("geoip-cn", "1.0.0.7", False),
                                      ("geosite-cn", "www.qq.com", True), ("geosite-cn", "qq.org", False)]:
            got = rule_set_matches(sing_box, good / "out" / f"{srs}.srs", target)
            results.check(got == expected, f"synthetic {srs}: {target} {'should' if expected else 'should not'} match")

    for n, (what, name, text, expected) in enumerate(BAD_INPUT_CASES):
        case = work / f"bad-{n}"
        write_synthetic(case / "in", name, text)
        result = make_rulesets(sing_box, case / "in", case / "out", case / "work")
        message = result.stderr.strip()
        built = sorted(p.name for p in (case / "out").glob("*")) if (case / "out").exists() else []
        results.check(result.returncode == 1 and expected in message and "\n" not in message and not built,
                      f"{what}: expected exit 1, one line with {expected!r} and no output files; "
                      f"got exit {result.returncode}, {message!r}, files {built}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sing_box")
    parser.add_argument("rules_dir", type=Path)
    parser.add_argument("--geoip-dir", type=Path, help="tor-geoipdb's tables the rule-sets were built from")
    parser.add_argument("--geosite-list", type=Path, help="the domain list the rule-sets were built from")
    args = parser.parse_args()

    results = Results()
    with tempfile.TemporaryDirectory(prefix="velmora-ruleset-test-") as work:
        groups = [("match", lambda: check_matches(results, args.sing_box, args.rules_dir))]
        if args.geoip_dir:
            groups.append(("block edges", lambda: check_block_edges(
                results, args.sing_box, args.rules_dir, args.geoip_dir)))
        if args.geoip_dir and args.geosite_list:
            groups.append(("contents", lambda: check_contents(
                results, args.sing_box, args.rules_dir, args.geoip_dir, args.geosite_list, work)))
        groups.append(("builder", lambda: check_builder(results, args.sing_box, work)))
        for name, group in groups:
            try:
                group()
            except (RuntimeError, OSError, ValueError, KeyError, subprocess.TimeoutExpired) as e:
                results.check(False, f"{name} checks stopped: {e!r}")

    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
