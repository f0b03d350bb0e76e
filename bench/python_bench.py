#!/usr/bin/python3
"""The Python module against C++ and against movie-export, from an installation.

    taskset -c 9-14 /usr/bin/python3 bench/python_bench.py build [ROUNDS]

Installs the build directory into a temporary prefix (cmake --install), then:
  - event latency: one export of a generated 10 s 640x360 clip, its events
    read by a Python loop over the job, and by an on_event callback (the
    main thread in job.wait()), against the same export with a C++
    callback and read with NextEvent on a C++ main thread (event_latency.cc,
    built against the installed library with pkg-config); for each event, the time from the library learning of it
    (Event.time_ns) to the reader having it. Median, 99th percentile and
    largest, in microseconds, over every event of ROUNDS exports each.
  - a batch: 8 generated 4 s 1280x720 clips to MP4, export_agent.batch(...,
    jobs=8) against `movie-export -j 8`, alternating, ROUNDS each; the wall
    seconds of each run and the medians.
Every process inherits the script's CPU affinity: pin it with taskset.
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def summary(name, ns):
    us = [v / 1000 for v in ns]
    print(f"  {name:14} {len(us):5} events  median {statistics.median(us):8.1f} us  "
          f"p99 {percentile(us, 0.99):8.1f} us  max {max(us):8.1f} us")
    return statistics.median(us), percentile(us, 0.99)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    with tempfile.TemporaryDirectory(prefix="python-bench-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL)
        sys.path.insert(0, os.path.join(prefix, "lib/python3/dist-packages"))
        import export_agent  # noqa: E402 (from the installation)

        movie_export = os.path.join(prefix, "bin/movie-export")
        pc = glob.glob(os.path.join(prefix, "lib*/**/export-agent.pc"), recursive=True)[0]
        libdir = os.path.dirname(os.path.dirname(pc))
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "export-agent"], env=env, check=True,
                               capture_output=True, text=True).stdout.split()
        latency_cc = os.path.join(tmp, "event_latency")
        run(["g++", "-std=c++17", "-O2", os.path.join(HERE, "event_latency.cc"), "-o", latency_cc,
             f"-Wl,-rpath,{libdir}"] + flags)

        print(f"CPUs {sorted(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f}")
        clip = os.path.join(tmp, "clip.mov")
        run([movie_export, "sample", clip, "--duration", "10"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        out = os.path.join(tmp, "out.mov")
        cpp_ns, queue_ns, py_ns, py_cb_ns = [], [], [], []
        for _ in range(rounds):
            for mode, into in (("callback", cpp_ns), ("queue", queue_ns)):
                lines = run([latency_cc, mode, clip, out], capture_output=True, text=True).stdout.split()
                into += [int(v) for v in lines]
            job = export_agent.export(clip, out, overwrite=True)
            for event in job:
                py_ns.append(time.monotonic_ns() - event.time_ns)
            job.wait()
            job = export_agent.export(clip, out, overwrite=True,
                                      on_event=lambda e: py_cb_ns.append(time.monotonic_ns() - e.time_ns))
            job.wait()
        print("event latency (from the library learning of an event to the reader having it):")
        cpp_med, cpp_p99 = summary("C++ callback", cpp_ns)
        summary("C++ NextEvent", queue_ns)
        py_med, py_p99 = summary("Python loop", py_ns)
        cb_med, cb_p99 = summary("Python on_event", py_cb_ns)
        print(f"  added by a Python loop: median {py_med - cpp_med:.1f} us, p99 {py_p99 - cpp_p99:.1f} us")
        print(f"  added by on_event: median {cb_med - cpp_med:.1f} us, p99 {cb_p99 - cpp_p99:.1f} us")

        clips = []
        for i in range(8):
            path = os.path.join(tmp, f"clip{i}.mov")
            run([movie_export, "sample", path, "--duration", "4", "--size", "1280x720"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            clips.append(path)
        outdir = os.path.join(tmp, "out")
        times = {"python": [], "movie-export": []}
        for r in range(rounds):
            order = ["python", "movie-export"] if r % 2 == 0 else ["movie-export", "python"]
            for name in order:
                shutil.rmtree(outdir, ignore_errors=True)
                os.mkdir(outdir)
                start = time.monotonic()
                if name == "python":
                    job = export_agent.batch([export_agent.order(c, outdir + "/", format="mp4") for c in clips],
                                             jobs=8)
                    for _ in job:
                        pass
                    assert job.wait() == ["succeeded"] * 8
                else:
                    run([movie_export, "-j", "8", "--format", "mp4"] + clips + [outdir + "/"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times[name].append(time.monotonic() - start)
        print("8 exports to MP4, 8 agents at once (seconds):")
        for name, t in times.items():
            print(f"  {name:12} median {statistics.median(t):6.2f}  runs " + " ".join(f"{v:.2f}" for v in t))
        print(f"  python / movie-export: {statistics.median(times['python']) / statistics.median(times['movie-export']):.3f}")


if __name__ == "__main__":
    main()
