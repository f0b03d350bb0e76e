"""The Python module as installed: run by packaging/check_install.sh with
pytest, PYTHONPATH naming the installed module and EA_SAMPLE a movie made by
the installed movie-export (EA_LONG_SAMPLE a longer one)."""
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import export_agent

SAMPLE = os.environ["EA_SAMPLE"]
LONG_SAMPLE = os.environ["EA_LONG_SAMPLE"]


def installed_agents():
    """The installed export-agent processes running now."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"export-agent") and os.environ["EA_STAGE"].encode() in argv[0]:
            found.append(int(entry))
    return found


def test_export_reports_progress_and_the_file(tmp_path):
    out = tmp_path / "out.mp4"
    job = export_agent.export(SAMPLE, str(out), size=(80, 60))
    events = list(job)
    types = [e.type for e in events]
    assert types[-1] == "finished"
    assert "progress" in types
    assert [e.text for e in events if e.type == "file"] == [str(out)]
    assert [e.state for e in events if e.type == "state"][-1] == "succeeded"
    assert job.wait() == ["succeeded"]
    assert out.stat().st_size > 0


@pytest.mark.parametrize(
    "make, words",
    [
        (lambda d: export_agent.export(SAMPLE, str(d / "o.avi")), "names no format"),
        (lambda d: export_agent.export(SAMPLE, str(d / "o.mp4"), format="avi"), "no format avi"),
        (lambda d: export_agent.export(SAMPLE, str(d / "o.mp4"), size=(80, 0)), "width and a height"),
    ],
)
def test_a_request_that_cannot_run_raises_before_any_job(tmp_path, make, words):
    with pytest.raises(export_agent.JobError) as raised:
        make(tmp_path)
    assert raised.value.status == -50
    assert words in raised.value.message
    assert list(tmp_path.iterdir()) == []


def test_a_failed_job_raises_with_its_status_and_message(tmp_path):
    bad = tmp_path / "bad.mov"
    bad.write_bytes(b"not a movie")
    with pytest.raises(export_agent.JobError) as raised:
        for _ in export_agent.export(str(bad), str(tmp_path / "o.mp4")):
            pass
    assert raised.value.status != 0
    assert "export failed" in raised.value.message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.mov"]


def test_cancel_stops_the_job_and_leaves_nothing(tmp_path):
    job = export_agent.export(LONG_SAMPLE, str(tmp_path / "o.mp4"))
    states = []
    for event in job:
        if event.type == "progress":
            job.cancel()
        if event.type == "state":
            states.append(event.state)
    assert states[-1] == "cancelled"
    assert list(tmp_path.iterdir()) == []


def test_a_batch_runs_every_job(tmp_path):
    orders = [export_agent.order(SAMPLE, str(tmp_path) + "/", size=(80, 60), format="mp4") for _ in range(3)]
    job = export_agent.batch(orders, jobs=3, cpu_slots=2)
    finished = {e.job for e in job if e.type == "state" and e.state == "succeeded"}
    assert finished == {0, 1, 2}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s 1.mp4", "s 2.mp4", "s.mp4"]


def test_a_killed_script_leaves_no_agent_and_nothing_behind(tmp_path):
    script = (
        "import export_agent, sys\n"
        f"job = export_agent.export({LONG_SAMPLE!r}, {str(tmp_path / 'o.mp4')!r})\n"
        "for e in job:\n"
        "    if e.type == 'progress':\n"
        "        print('working', flush=True)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
    assert child.stdout.readline() == b"working\n"
    assert installed_agents()
    child.kill()
    child.wait()
    deadline = time.monotonic() + 10
    while (installed_agents() or list(tmp_path.iterdir())) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert installed_agents() == []
    assert list(tmp_path.iterdir()) == []


def test_on_event_is_called_on_the_librarys_thread(tmp_path):
    out = tmp_path / "out.mp4"
    events, threads = [], set()

    def on_event(event):
        events.append(event)
        threads.add(threading.get_ident())

    job = export_agent.export(SAMPLE, str(out), size=(80, 60), on_event=on_event)
    with pytest.raises(TypeError):
        next(iter(job))
    assert job.wait() == ["succeeded"]
    assert [e.type for e in events][-1] == "finished"
    assert "progress" in [e.type for e in events]
    assert [e.text for e in events if e.type == "file"] == [str(out)]
    assert threads and threading.get_ident() not in threads


def test_an_exception_in_on_event_cancels_the_job_and_wait_raises_it(tmp_path):
    calls = []

    def on_event(event):
        calls.append(event.type)
        if event.type == "progress":
            raise ValueError("stop here")

    job = export_agent.export(LONG_SAMPLE, str(tmp_path / "o.mp4"), on_event=on_event)
    with pytest.raises(ValueError, match="stop here"):
        job.wait()
    assert calls[-1] == "progress"  # nothing more reached it
    assert list(tmp_path.iterdir()) == []


def test_a_script_ending_while_its_callback_job_runs_leaves_nothing(tmp_path):
    script = (
        "import export_agent, threading\n"
        "working = threading.Event()\n"
        f"job = export_agent.export({LONG_SAMPLE!r}, {str(tmp_path / 'o.mp4')!r},\n"
        "                           on_event=lambda e: e.type == 'progress' and working.set())\n"
        "working.wait()\n"
        "print('working', flush=True)\n"
    )
    child = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, timeout=60)
    assert child.returncode == 0
    assert child.stdout == b"working\n"
    assert installed_agents() == []
    assert list(tmp_path.iterdir()) == []
