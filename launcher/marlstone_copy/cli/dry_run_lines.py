"""The lines of a --dry-run's account (run/dry_run.py): what the run would
copy, with how many processes, the room it needs and has on each device,
the files it would write, and for a resume each file it would remove,
record or leave, and why."""
import os

from marlstone_copy.formats.words import counted


def _room_lines(account):
    lines = []
    for room in account.get("room", []):
        line = "%s: %d bytes needed, %d free" % (room["folder"], room["needed"], room["free"])
        if room["inodes_free"] is not None:
            line += "; %d inodes needed, %d free" % (room["inodes"], room["inodes_free"])
        lines.append(line)
    return lines


def _resume_lines(account):
    lines = [account["changed"]] if account.get("changed") else []
    lines += ["%s: would remove, %s" % (r["path"], r["why"]) for r in account["remove"]]
    lines += ["%s: would record, a whole copy of %s that a stopped run had not recorded" % (r["path"], r["pair"])
              for r in account["record"]]
    lines += ["%s: %s" % (r["path"], r["why"]) for r in account["leave"]]
    if account["carried"]:
        lines.append("would carry %s of a stopped resume onto the rename list"
                     % counted(account["carried"], "record"))
    if account["cut_tail"]:
        lines.append("would cut off the record cut short at the end of the rename list")
    lines.append("%s already recorded" % counted(account["recorded"], "pair"))
    return lines


def dry_run_lines(ended):
    """The lines of the Outcome of a dry run."""
    account = ended.plan
    if ended.command == "verify":
        return ["dry run: would verify %s of %s; nothing was made" % (counted(account["records"], "record"),
                                                                     account["rename_list"])]
    if ended.command == "join-shards":
        lines = ["dry run: would join %s of %d shards into %s" % (counted(account["records"], "record"),
                                                                  account["shards"], account["rename_list"])]
        if account["not_done"]:
            lines.append("shards not done: %s" % ", ".join("%d/%d" % (k, account["shards"])
                                                           for k in account["not_done"]))
        return lines + ["nothing was made"]
    lines = _resume_lines(account) if ended.command == "resume" else []
    lines += _room_lines(account)
    lines.append("dry run: would copy %s, %d bytes, with %s into %s, writing %s and its journal %s; "
                 "nothing was made" % (counted(account["pairs"], "pair"), account["bytes"],
                                       counted(account["processes"], "process", "processes"),
                                       os.path.dirname(account["rename_list"]) or os.curdir,
                                       account["rename_list"], account["journal"]))
    return lines
