#!/usr/bin/env python3
"""Builds the two rule-sets that sing-box reads: geoip-cn.srs and geosite-cn.srs.

geoip-cn.srs holds mainland China's address blocks, taken from the CN rows of the
address-to-country tables that Debian's tor-geoipdb package installs (geoip for IPv4,
geoip6 for IPv6). Each inclusive range becomes the fewest CIDR blocks that cover it
exactly, and adjacent or overlapping blocks are merged.

geosite-cn.srs holds the domain suffixes of our curated list, assets/rules/geosite-cn.txt.

Both are first written as sing-box rule-set source (JSON) into a working folder, then
compiled to the binary format with `sing-box rule-set compile`.

    make_rulesets.py --sing-box PATH --geoip-dir /usr/share/tor \
        --geosite-list assets/rules/geosite-cn.txt --out-dir DIR [--work-dir DIR]
"""

import argparse
import ipaddress
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The rule-set source format version we write; sing-box 1.14 reads versions 1 to 5, and the
# rules we emit (ip_cidr, domain_suffix) mean the same in all of them.
SOURCE_VERSION = 3
COUNTRY = "CN"

# One DNS label: letters, digits and inner hyphens, at most 63 characters.
_LABEL = re.compile(r"[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?")


class RuleSetError(Exception):
    """A problem with the input data or the compiler, told in one sentence."""


def _parse_v4(text):
    # geoip writes IPv4 addresses as plain integers.
    if not text.isdigit():
        raise ValueError(f"{text!r} is not an integer address")
    return ipaddress.IPv4Address(int(text))


# tor-geoipdb's two tables and how each writes an address.
GEOIP_FILES = {"geoip": _parse_v4, "geoip6": ipaddress.IPv6Address}


def read_country_ranges(path, parse, country=COUNTRY):
    """The inclusive (low, high) address ranges of `country` in one tor geoip table.

    Lines are "LOW,HIGH,CC"; blank lines and '#' comments are skipped. Rows of other
    countries are only checked for shape.
    """
    ranges = []
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(",")
            if len(fields) != 3:
                raise RuleSetError(f"{path}:{lineno}: expected LOW,HIGH,COUNTRY but found {line!r}")
            if fields[2] != country:
                continue
            try:
                low, high = parse(fields[0]), parse(fields[1])
            except ValueError as e:
                raise RuleSetError(f"{path}:{lineno}: bad address in {line!r} ({e})") from None
            if low > high:
                raise RuleSetError(f"{path}:{lineno}: range starts after it ends: {line!r}")
            ranges.append((low, high))
    return ranges


def ranges_to_networks(ranges):
    """The sorted, minimal list of CIDR networks covering exactly the union of the ranges."""
    blocks = (net for low, high in ranges for net in ipaddress.summarize_address_range(low, high))
    return list(ipaddress.collapse_addresses(blocks))


def read_domain_list(path):
    """The domain suffixes of a list file, in file order.

    One suffix per line; '#' starts a comment. Entries must be lower-case DNS names
    (IDNs in xn-- form) and appear once.
    """
    domains = []
    first_seen = {}
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            entry = raw.split("#", 1)[0].strip()
            if not entry:
                continue
            where = f"{path}:{lineno}"
            if entry != entry.lower():
                raise RuleSetError(f"{where}: {entry!r} must be written in lower case")
            labels = entry.split(".")
            if len(entry) > 253 or not all(_LABEL.fullmatch(label) for label in labels):
                raise RuleSetError(f"{where}: {entry!r} is not a domain name")
            if entry in first_seen:
                raise RuleSetError(f"{where}: {entry!r} is already listed on line {first_seen[entry]}")
            first_seen[entry] = lineno
            domains.append(entry)
    if not domains:
        raise RuleSetError(f"{path} lists no domains")
    return domains


def rule_set_source(key, values):
    return {"version": SOURCE_VERSION, "rules": [{key: values}]}


def write_json(path, document):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1)
        f.write("\n")


def compile_rule_set(sing_box, source, output):
    """Compiles one source file; the output appears only once it is complete."""
    partial = output.with_name(output.name + ".partial")
    command = [str(sing_box), "rule-set", "compile", "--disable-color", "--output", str(partial), str(source)]
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as e:
        raise RuleSetError(f"cannot run sing-box at {sing_box}: {e.strerror}") from None
    if result.returncode != 0:
        partial.unlink(missing_ok=True)
        detail = (result.stderr or result.stdout).strip()
        raise RuleSetError(f"sing-box could not compile {source}: {detail}")
    os.replace(partial, output)


def build(sing_box, geoip_dir, geosite_list, out_dir, work_dir):
    geoip_dir = Path(geoip_dir)
    for name in GEOIP_FILES:
        if not (geoip_dir / name).is_file():
            raise RuleSetError(f"tor-geoipdb's address tables are missing ({geoip_dir / name} does not exist): install tor-geoipdb")

    v4 = ranges_to_networks(read_country_ranges(geoip_dir / "geoip", GEOIP_FILES["geoip"]))
    v6 = ranges_to_networks(read_country_ranges(geoip_dir / "geoip6", GEOIP_FILES["geoip6"]))
    if not v4 or not v6:
        raise RuleSetError(f"the tables in {geoip_dir} have no {COUNTRY} rows for IPv4 or for IPv6")
    domains = read_domain_list(geosite_list)

    out_dir, work_dir = Path(out_dir), Path(work_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    work_dir.mkdir(parents=True, exist_ok=True)

    geoip_json = work_dir / "geoip-cn.json"
    write_json(geoip_json, rule_set_source("ip_cidr", [str(n) for n in v4 + v6]))
    compile_rule_set(sing_box, geoip_json, out_dir / "geoip-cn.srs")

    geosite_json = work_dir / "geosite-cn.json"
    write_json(geosite_json, rule_set_source("domain_suffix", domains))
    compile_rule_set(sing_box, geosite_json, out_dir / "geosite-cn.srs")

    print(f"geoip-cn.srs: {len(v4)} IPv4 and {len(v6)} IPv6 networks; "
          f"geosite-cn.srs: {len(domains)} domain suffixes")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the geoip-cn and geosite-cn rule-sets for sing-box.")
    parser.add_argument("--sing-box", required=True, help="the sing-box executable that compiles them")
    parser.add_argument("--geoip-dir", default="/usr/share/tor", help="where tor-geoipdb's geoip and geoip6 are")
    parser.add_argument("--geosite-list", required=True, help="the curated domain list")
    parser.add_argument("--out-dir", required=True, help="where geoip-cn.srs and geosite-cn.srs go")
    parser.add_argument("--work-dir", help="where the JSON sources go (kept); a temporary folder if not given")
    args = parser.parse_args(argv)

    try:
        if args.work_dir:
            build(args.sing_box, args.geoip_dir, args.geosite_list, args.out_dir, args.work_dir)
        else:
            with tempfile.TemporaryDirectory(prefix="velmora-rulesets-") as work_dir:
                build(args.sing_box, args.geoip_dir, args.geosite_list, args.out_dir, work_dir)
    except RuleSetError as e:
        print(f"make_rulesets.py: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"make_rulesets.py: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
