/*
 * Holds the words movie-export shows about itself: a short usage summary and the full manual. Both
 * functions return a fixed string built from literals and look at no options or state, so they can
 * be called at any time and in any order. Nothing ties the words to the code that acts on them:
 * defaults, exit statuses and scheduling rules are repeated here by hand, and a change to one of
 * those has to be carried over to the text.
 */
#include "movie_export/help_text.h"

namespace movie_export {

// The adjacent literals are joined into one string, so each line needs its own \n, and the last
// one ends the text with a line break. The six forms are the same as those under SYNOPSIS in
// HelpText, and a new or changed form belongs in both. The continuation lines are indented by the
// width of "usage: " to keep the commands in one column.
std::string UsageText() {
  return "usage: movie-export [options] INPUT [OUTPUT]\n"
         "       movie-export [options] -j N INPUT... [DIRECTORY]\n"
         "       movie-export --session FILE [options]\n"
         "       movie-export --slurm [--slurm-opt OPT]... [options] [-j N] INPUT... DIRECTORY\n"
         "       movie-export --slurm-follow MANIFEST [--json | -q]\n"
         "       movie-export sample OUT [--duration S] [--size WxH] [--fps N] [--overwrite]\n"
         "Try 'movie-export --help' for more.\n";
}

// A raw string, so backslashes, quotes and line breaks appear as typed, which the Lua and shell
// examples rely on. A closing parenthesis directly followed by a double quote would end it early.
// The text holds percent signs and braces, so it must be printed as data, not used as a format.
// Figures here mirror code elsewhere: on 6 CPUs with two H.264 parts at once, SplitPartThreads
// gives 6 / 2 = 3 threads and SplitPartDecoderThreads 3 / 3 = 1, the "third of that" under
// --split. The sample defaults repeat SampleRequest, and EXIT STATUS repeats the kExit constants.
std::string HelpText() {
  return R"(NAME
    movie-export - export movies through the export agent

SYNOPSIS
    movie-export [options] INPUT [OUTPUT]
    movie-export [options] -j N INPUT... [DIRECTORY]
    movie-export --session FILE [options]
    movie-export --slurm [--slurm-opt OPT]... [options] [-j N] INPUT... DIRECTORY
    movie-export --slurm-follow MANIFEST [--json | -q]
    movie-export sample OUT [--duration S] [--size WxH] [--fps N] [--overwrite]

DESCRIPTION
    movie-export runs each job in an export-agent process of its own and
    shows its progress. The agent reads INPUT in place: it is sent a small
    reference movie naming INPUT's absolute path, so a large file is never
    copied through the link (--inline sends the file's bytes instead).

    Without OUTPUT the result goes beside INPUT, named after it with the
    format's extension; a file that exists is never overwritten, the next
    free name is taken instead ("Trip.mov" -> "Trip 1.mov", "Trip 2.mov").
    OUTPUT may be a directory, which then receives the file under the same
    rule, or a file name, which is refused if the file exists (unless
    --overwrite; a symbolic link is never replaced) or is INPUT itself.

    With -j, or with more than two operands, every operand is an input,
    except a last one that names an existing directory, which receives the
    outputs. A last operand that ends in "/" is always the directory, and
    one that does not exist is refused before any job starts. Relative
    paths count from the current directory.

    A job that fails or is cancelled leaves nothing behind: the agent
    writes into a file without a name and puts it in place only once it is
    complete, and the empty file that reserved the output's name is removed
    (unless --keep-partial). Jobs running at the same time, in this run or
    in another, never take the same name.

OPTIONS
    --format FORMAT
        mov (default), mp4, m4v, 3gp, webm, wav or aiff. Without it, the
        format follows OUTPUT's extension, else mov.
          mov   MOV movie, H.264 video and AAC audio
          mp4   MPEG-4, H.264 video and AAC audio
          m4v   MPEG-4 with the M4V brand, H.264 and AAC
          3gp   3GPP, H.264 constrained baseline and AAC-LC
          webm  WebM, VP9 video and Opus audio
          wav   WAV, 16-bit PCM, audio only
          aiff  AIFF, 16-bit PCM, audio only
    --size WxH
        Scale the video to W by H pixels (odd numbers are rounded down:
        the video's colour planes need even sizes).
    --fps N
        Frame rate of the output (e.g. 25, 29.97).
    --bitrate RATE
        Video data rate in bits per second: 800k, 2M, 1500000.
    --keyframes N
        At most N frames from one key frame to the next.
    --quality low|normal|high|best
        Quality when no --bitrate is given (default: the encoder's own;
        normal once --fps, --bitrate or --keyframes is given).
    --from T, --to T
        Export only the part of INPUT from T to T, times from the movie's
        start as a player shows them. T is seconds (12.5), M:SS or H:MM:SS.
        Not with --inline.
    --split N|auto
        Cut each export into N parts at key frames of INPUT, of near equal
        lengths, that agents export side by side, then join them without
        encoding anything again: the picture of each part by an agent of
        its own (every part starting with a key frame, with the same
        settings, --bitrate and --keyframes holding in each), the sound of
        the whole by one more, then the parts copied into OUTPUT, whose
        name is taken and reserved as for any export. The parts are kept
        in a private directory beside OUTPUT, removed however the export
        ends. Progress is the parts' together; Ctrl-C stops every part;
        a part that fails stops the others and fails the export, naming
        its segment. H.264 parts (mov, mp4, m4v, 3gp) run two at a time,
        the longest first and the sound beside the first two, the next
        starting as one ends, as each H.264 encoder holds its own
        look-ahead frames; webm parts all at once. The parts share the
        CPUs: each codec of a part gets one thread per CPU divided among
        the parts that run at once, its decoder a third of that, unless
        EXPORT_AGENT_THREADS is set (EXPORT_AGENT_DECODER_THREADS: the
        decoders' own).
        auto: one part per CPU slot (see
        --cpu-slots) for a range longer than 60 s (parts of 10 s at
        least), one piece for a shorter one. The formats that split: mov,
        mp4, m4v, 3gp and webm; wav and aiff (sound only) do not, nor
        --flatten, --reference, --session or --inline. A movie without a
        picture, or without a key frame near a cut, is exported in one
        piece (or in fewer parts). With --slurm the parts are tasks of the
        job array and the join a Slurm job that waits for them (see
        CLUSTER).
    --flatten
        Instead of exporting, copy every track without re-encoding into a
        self-contained MOV file whose movie header comes first. A track MOV
        cannot hold (VP9, FLAC, Opus, text subtitles other than MOV's own)
        fails the flatten with its name; export such a movie instead.
    --reference
        Write the reference movie itself (a small text naming INPUT);
        with --inline, a copy of INPUT.
    --session FILE
        Run the prepared export session in FILE (an XML property list with
        SourceMovie, Destination and optional exporter settings). Takes no
        INPUT or OUTPUT.
    --inline
        Send INPUT's bytes instead of a reference to the file.
    --publish-script FILE.lua
        After each job that succeeded, have the agent run the Lua 5.4
        script in FILE (see PUBLISHING).
    --upload PROGRAM [--upload-arg ARG]...
        After each job that succeeded, have the agent run PROGRAM (looked
        up in PATH when it has no "/") with the ARGs, each passed as one
        argument, without a shell; an ARG of {} stands for the output's
        final path. A program that fails makes the job fail with its exit
        status; the output stays. Not with --publish-script.
    --overwrite
        Replace an existing OUTPUT file (only once the new one is complete).
    --keep-partial
        Leave the empty file that reserved the output's name of a job
        whose agent was killed (after the grace time of STOPPING, or by
        a signal); an agent that ends by itself removes its own.
    -j N, --jobs N
        Run up to N agents at once (default 1). Each running agent holds
        two open files of movie-export's; when the limit on open files
        (ulimit -n) leaves room for fewer, that many run at once and a
        line on standard error says so.
    --cpu-slots K
        Let at most K agents encode at the same time (default: as many
        as run at once); the others wait for a slot. Each agent's codecs
        choose their threads as if the agent were alone on the CPUs this
        process may use (its affinity mask, lowered to its cgroup's CPU
        quota); set EXPORT_AGENT_THREADS to give each codec a thread
        count yourself (0: each codec's own choice).
    --json
        Instead of the progress display, write every message of every
        agent and every change of a job's state to standard output, one
        JSON object per line.
    --profile DIR
        Measure every agent: its wall-clock, user and system time, its
        peak resident memory (the most physical memory it held at once,
        shared library pages included, as the kernel reports it to
        wait4 when the agent ends; not shown when it is no more than
        movie-export's own, which the kernel counts in the agent's figure
        until it starts its program), and what the processes a publish step
        left running used. The figures end the summary (and come as
        "profile" events with --json); each agent's results file, an XML
        property list, stays in DIR (made if missing) as
        DIR/movie-export-N-OUTPUT.plist for job N. DIR must be a
        directory this user can write in, not a symbolic link, and in a
        folder anyone may write in (/tmp) this user's or root's; otherwise
        movie-export exits with status 2. A results file is written whole
        and synced, never through a link or FIFO planted at its name.
    -q, --quiet
        Print only errors.
    --agent PATH
        Start PATH as the agent (default: the export-agent installed with
        movie-export, in ../libexec/export-agent/ from it).
    --slurm
        Run the batch on a Slurm cluster instead of here (see CLUSTER).
    --slurm-opt OPT
        Pass OPT to sbatch as one argument, e.g. --slurm-opt=--cpus-per-task=4
        or --slurm-opt=--partition=render. May be repeated.
    --slurm-detach
        Submit the batch to Slurm, print its job id and manifest, and exit.
    --slurm-follow MANIFEST
        Follow a batch submitted earlier to its end, with the display and
        summary of a run that did not detach.
    --version
        Show the version of movie-export.
    -h, --help
        Show this manual.

SAMPLE
    movie-export sample OUT writes a generated test movie: a moving test
    pattern with a tone, H.264 video and AAC audio, in the container OUT's
    extension names (default 10 s, 640x360, 30 frames per second); a
    sound-only container (.wav, .aiff) gets the tone alone. A file at OUT
    is not replaced unless --overwrite is given.

PROGRESS
    On a terminal every job has one line, redrawn in place: a bar, the
    percentage, the speed as a multiple of real time, the time left, and
    INPUT -> OUTPUT. When standard error is not a terminal, a plain line is
    written at every 10 %. A summary of every job's result, size and time
    ends the run.

PUBLISHING
    A publish script runs in the agent after its job, in a fresh Lua 5.4
    interpreter with the standard libraries. When its first line is
    "-- dynamicCall " followed by a call, the agent appends that call to
    the script, replacing each [[KEY]] in it by the job's value of KEY:
    [[ZRExpNameOut]] is the output's final path, [[ZRExpSourceName]] the
    input's name. Values are inserted as the contents of a quoted string,
    so write each placeholder inside quotes. A script that fails to
    compile or raises an error makes the job fail; the output stays. So
    does os.exit(N) with N other than 0 (the job's error names N);
    os.exit(0) ends the script as if it ran to its end. The script's
    standard input is /dev/null (io.read() gives nil). FILE must be a
    regular file of at most 16 MiB. While
    a script or an upload runs the display shows "publishing" or
    "uploading". A cancel does not interrupt them; the agent is killed
    with the programs it started when the grace time of STOPPING ends.

    A script that copies the result into a folder:

        -- dynamicCall copy_to("[[ZRExpNameOut]]", "/srv/media/incoming")
        function copy_to(path, folder)
          local name = path:match("[^/]+$")
          local from = assert(io.open(path, "rb"))
          local to = assert(io.open(folder .. "/" .. name, "wb"))
          for block in function() return from:read(1 << 20) end do
            to:write(block)
          end
          from:close()
          assert(to:close())
        end

    A script that opens it in the desktop's player (os.execute goes
    through the shell, so the path is quoted for it):

        -- dynamicCall play("[[ZRExpNameOut]]")
        function play(path)
          local quoted = "'" .. path:gsub("'", "'\\''") .. "'"
          os.execute("xdg-open " .. quoted .. " >/dev/null 2>&1 &")
        end

    An upload instead of a script:

        movie-export Trip.mov --upload scp --upload-arg {} \
            --upload-arg media.example.org:/srv/media/

CLUSTER
    With --slurm the batch runs as one Slurm job array, one task per job.
    movie-export plans every job here, as for a local batch (output names,
    the no-clobber rule), writes the plan as a manifest beside the outputs
    (movie-export-DATE-TIME-PID.batch), and runs one sbatch whose task I
    runs this same movie-export program, by its absolute path, on line I
    of the manifest (--slurm-task MANIFEST: its job with --json, the events
    in MANIFEST's .task-I.jsonl file beside it). -j N becomes the array's
    limit of tasks running at once; --cpu-slots does not apply, Slurm
    allocates the CPUs (--slurm-opt=--cpus-per-task=N). movie-export then
    follows the tasks (their states from squeue, and from sacct where the
    cluster keeps accounting; their progress from the event files) with
    the usual display and summary, and removes the manifest and the task
    files at the end. A task that ends without its job's result (its node
    lost, a time limit) fails with Slurm's reason; a job's success counts
    only when its output is there with the size its task reported. Every
    output goes into one directory, the manifest's.

    With --split the parts of each export split are tasks of the array (a
    node each, --exclusive, when the cluster has as many nodes as -j runs
    at once; on fewer they share nodes), kept in a private directory
    beside the outputs, and its join is a job of its own that sbatch
    starts only once those tasks have succeeded
    (--dependency=afterok:JOBID_I...). The display shows one job per
    export, its progress the parts' together; a part that fails fails the
    export naming its segment, and its join and other parts are
    cancelled; Ctrl-C cancels the array and the joins. auto makes one part
    per task -j runs at once. The parts' directory is removed with the
    manifest.

    --slurm-follow reads the manifest and the task files as data: a
    manifest that is not a regular file, whose job id is not a Slurm job
    id, or that names an output outside its own directory, and a task's
    events file that is not a regular file or holds a line whose output is
    not its task's or whose numbers are out of range, end the command with
    status 2, naming the line, before anything is removed.

    Every node must see the same files at the same paths: the inputs, the
    outputs' directory, the manifest, movie-export and the programs it
    starts, and the directory the batch was submitted from (relative paths
    in options count from it). On a farm that is the shared file system.

    Ctrl-C or SIGTERM runs scancel on the array: pending tasks are
    cancelled, every running task's movie-export gets SIGTERM from Slurm
    and cancels and cleans up as a local run does. Tasks still running 15 s
    later (or at a second Ctrl-C) are terminated by Slurm; movie-export
    waits up to 60 s for the tasks to end, then exits with 130. When
    sbatch is not in PATH or the controller does not answer, movie-export
    says so and exits with 2 before writing anything.

NAMES IN MESSAGES
    File names, and what agents, scripts and Slurm say, are shown on the
    terminal and in the plain progress lines with every control character
    (DEL and U+0080..U+009F included) and every byte that is not UTF-8
    written as \xHH, and a backslash as \\: no name can drive the
    terminal or split a line. The --json lines are always UTF-8, with
    U+FFFD for bytes that are not.

STOPPING
    Ctrl-C (SIGINT) or SIGTERM asks every running agent to cancel; agents
    that have not ended 5 s later are killed. A second Ctrl-C kills them at
    once.

EXIT STATUS
    0    every job succeeded
    1    a job failed
    2    the command line was wrong, or --slurm found no Slurm to run on
    130  the run was cancelled

EXAMPLES
    movie-export sample /tmp/sample.mov --duration 20
    movie-export /tmp/sample.mov --format mp4 --size 640x360
    movie-export Trip.mov --from 1:00 --to 1:30 clip.mp4
    movie-export -j 4 --cpu-slots 2 *.mov /tmp/exports/
    movie-export Trip.mov --format mp4 --publish-script copy.lua
    movie-export --slurm -j 50 --slurm-opt=--cpus-per-task=4 /farm/in/*.mov /farm/out/
)";
}

}  // namespace movie_export
