"""What the window benchmarks read of the program's processes from /proc: processor time, wake-ups
(context switches of every thread) and resident memory, each by process, as figures that follow
the machine's load far less than wall times do."""
import os

# The program's own processes: the program, and the WebKit processes it starts. Its sessions'
# programs are its children too, and left out.
OWN = ("korvane", "WebKitWebProces", "WebKitNetworkPr")

TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(stat_fields(entry)[1]) == pid:
                out.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return out


def own_processes(program):
    """{pid: name} of the program and its WebKit processes."""
    procs = {program: comm(program)}
    # WebKit may start a helper through another (a sandbox), so every descendant is looked at.
    todo = children_of(program)
    while todo:
        c = todo.pop()
        name = comm(c)
        if name.startswith(OWN):
            procs[c] = name
        todo += children_of(c)
    return procs


def cpu_ms(pid):
    """Processor time (user and system) a live process has used, in ms; 0 once it is gone."""
    try:
        f = stat_fields(pid)
        return (int(f[11]) + int(f[12])) * TICK_MS
    except (OSError, IndexError, ValueError):
        return 0


def wakeups(pid):
    """Context switches of all the process's threads so far: each is a thread that slept and woke."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def idle_cost(procs, seconds, sleep):
    """Processor ms and wake-ups a second of each process in `procs` ({pid: name}) over `seconds`:
    {name: (cpu ms/s, wake-ups/s)}; two processes of one name are told apart by their pid."""
    before = {p: (cpu_ms(p), wakeups(p)) for p in procs}
    sleep(seconds)
    out = {}
    for p, name in procs.items():
        c, w = cpu_ms(p), wakeups(p)
        key = name if name not in out else f"{name}-{p}"
        # A thread that ended takes its switches with it: a count never goes below nothing.
        out[key] = ((c - before[p][0]) / seconds, max(0, w - before[p][1]) / seconds)
    return out
