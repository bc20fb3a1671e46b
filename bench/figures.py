"""How the benchmark's tables write their figures: counts with thousands
separators, seconds, microseconds a pair, MiB, ratios of medians with the
range of the same ratio round by round, and a Markdown table from rows."""
import statistics


def grouped(n):
    return "{:,}".format(int(round(n)))


def mib(kib):
    return "%.1f MiB" % (kib / 1024) if kib else "–"


def median_mib(values):
    values = [v for v in values if v]
    return mib(statistics.median(values)) if values else "–"


def ratio(row, yardstick, results):
    """row's median over the yardstick's, and the range of the two's ratio
    round by round: "0.652 (0.61–0.70)"; "–" without a yardstick."""
    if row is None or yardstick is None:
        return "–"
    value = statistics.median(row["walls"]) / statistics.median(yardstick["walls"])
    rounds = results.round_ratios(row, yardstick)
    if len(rounds) < 2:
        return "%.3f" % value
    return "%.3f (%.2f–%.2f)" % (value, min(rounds), max(rounds))


def table(header, aligns, lines):
    """A Markdown table: header cells, their alignments ("l" or "r"), rows."""
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---:" if a == "r" else "---" for a in aligns) + "|"]
    out += ["| " + " | ".join(cells) + " |" for cells in lines]
    return "\n".join(out)
