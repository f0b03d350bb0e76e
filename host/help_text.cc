/*
 * Supplies the two texts the command prints about itself: a short usage reminder and the full
 * manual. Both are fixed literals, with nothing filled in from the format table or the option
 * defaults, so a change to either has to be carried over here by hand. Each call returns a new
 * string that belongs to the caller.
 */
#include "host/help_text.h"

namespace host {

// Shows the same four forms as the SYNOPSIS in HelpText, so a new or changed form has to be
// entered in both. The last line sends the reader on to the manual.
std::string UsageText() {
  // Adjacent literals join into one string without anything between them, so each piece carries
  // its own newline. The spaces that open the later lines match the width of "usage: " and keep
  // the forms aligned.
  return "usage: movie-export [options] INPUT [OUTPUT]\n"
         "       movie-export [options] -j N INPUT... [DIRECTORY]\n"
         "       movie-export --session FILE [options]\n"
         "       movie-export sample OUT [--duration S] [--size WxH] [--fps N]\n"
         "Try 'movie-export --help' for more.\n";
}

// Some statements here rest on code elsewhere and must follow it. The quality default is one:
// --fps 25 alone makes NeedsContainer true, and BuildSettingsContainer then fills in kNormal,
// whereas --size alone needs no container and leaves the quality to the encoder. The format list
// is another, as it repeats names from the exporter table, with mov first as the default.
std::string HelpText() {
  // In a raw literal every space and line break is printed as it stands, so the text keeps to the
  // left margin whatever the code's indentation. NAME follows the opening directly to avoid an
  // empty first line. The text must not contain a closing parenthesis followed at once by a double
  // quote, which would end the literal early. It also holds a bare percent sign, so it has to be
  // printed as data and not passed as a printf format.
  return R"(NAME
    movie-export - export movies through the export agent

SYNOPSIS
    movie-export [options] INPUT [OUTPUT]
    movie-export [options] -j N INPUT... [DIRECTORY]
    movie-export --session FILE [options]
    movie-export sample OUT [--duration S] [--size WxH] [--fps N]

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
    --overwrite) or is INPUT itself.

    With -j, or with more than two operands, every operand is an input,
    except a last one that names an existing directory, which receives the
    outputs.

    A job that fails or is cancelled leaves nothing behind: what the agent
    had begun to write is removed (unless --keep-partial).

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
        Scale the video to W by H pixels.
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
        Export only the part of INPUT from T to T. T is seconds (12.5),
        M:SS or H:MM:SS. Not with --inline.
    --flatten
        Instead of exporting, copy every track without re-encoding into a
        self-contained MOV file whose movie header comes first.
    --reference
        Write the reference movie itself (a small text naming INPUT);
        with --inline, a copy of INPUT.
    --session FILE
        Run the prepared export session in FILE (an XML property list with
        SourceMovie, Destination and optional exporter settings). Takes no
        INPUT or OUTPUT.
    --inline
        Send INPUT's bytes instead of a reference to the file.
    --overwrite
        Replace an existing OUTPUT file (only once the new one is complete).
    --keep-partial
        Leave what a failed or cancelled job had written.
    -j N, --jobs N
        Run up to N agents at once (default 1).
    --cpu-slots K
        Let at most K agents encode at the same time (default: one per
        four cores, at least one); the others wait for a slot.
    --json
        Instead of the progress display, write every message of every
        agent and every change of a job's state to standard output, one
        JSON object per line.
    -q, --quiet
        Print only errors.
    --agent PATH
        Start PATH as the agent (default: the export-agent installed with
        movie-export, in ../libexec/export-agent/ from it).
    -h, --help
        Show this manual.

SAMPLE
    movie-export sample OUT writes a generated test movie: a moving test
    pattern with a tone, H.264 video and AAC audio, in the container OUT's
    extension names (default 10 s, 640x360, 30 frames per second).

PROGRESS
    On a terminal every job has one line, redrawn in place: a bar, the
    percentage, the speed as a multiple of real time, the time left, and
    INPUT -> OUTPUT. When standard error is not a terminal, a plain line is
    written at every 10 %. A summary of every job's result, size and time
    ends the run.

STOPPING
    Ctrl-C (SIGINT) or SIGTERM asks every running agent to cancel; agents
    that have not ended 5 s later are killed. A second Ctrl-C kills them at
    once.

EXIT STATUS
    0    every job succeeded
    1    a job failed
    2    the command line was wrong
    130  the run was cancelled

EXAMPLES
    movie-export sample /tmp/sample.mov --duration 20
    movie-export /tmp/sample.mov --format mp4 --size 640x360
    movie-export Trip.mov --from 1:00 --to 1:30 clip.mp4
    movie-export -j 4 --cpu-slots 2 *.mov /tmp/exports/
)";
}

}  // namespace host
