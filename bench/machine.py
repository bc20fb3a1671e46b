"""What the benchmark says of the machine it ran on: cores, CPU, memory,
kernel, the interpreter, the CPUs it was given, the mount of a folder, and
how loaded the machine was (the load average, and the busiest other
processes, read twice: at the start and at the end)."""
import os
import platform
import subprocess

import commands


def mount_of(path):
    """(mount point, file system type) of the mount that holds `path`."""
    path = os.path.realpath(path)
    best = ("/", "?")
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = fields[4].replace("\\040", " ")
            fstype = fields[fields.index("-") + 1]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) >= len(best[0]):
                best = (point, fstype)
    return best


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0.0


def host_version():
    out = subprocess.run([commands.PYTHON, "-c", "import sys; print(sys.version.split()[0])"],
                         stdout=subprocess.PIPE, check=True)
    return out.stdout.decode().strip()


def cpus_given():
    """The CPUs this process may run on, as taskset lists them."""
    cpus = sorted(os.sched_getaffinity(0))
    spans, start = [], None
    for k, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if k + 1 == len(cpus) or cpus[k + 1] != cpu + 1:
            spans.append(str(start) if start == cpu else "%d-%d" % (start, cpu))
            start = None
    return ",".join(spans)


def load():
    """The load average and the five busiest other processes (by their
    share of a CPU over their life; this one left out), as a line."""
    with open("/proc/loadavg") as f:
        average = " ".join(f.read().split()[:3])
    out = subprocess.run(["ps", "-eo", "pid=,pcpu=,comm=", "--sort=-pcpu"], stdout=subprocess.PIPE,
                         universal_newlines=True).stdout.splitlines()
    others = [line.split(None, 2) for line in out if len(line.split()) > 2 and int(line.split()[0]) != os.getpid()]
    busiest = ["%s %s%%" % (comm, pcpu) for _, pcpu, comm in others[:5]]
    return "load average %s; busiest: %s" % (average, ", ".join(busiest))


def describe():
    return {
        "nproc": os.cpu_count(), "cpu": cpu_model(), "memory_gib": round(memory_gib(), 1),
        "kernel": platform.release(), "python": host_version(), "cpus_given": cpus_given(),
        "load_at_start": load(),
    }
