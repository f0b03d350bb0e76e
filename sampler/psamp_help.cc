/*
 * Two fixed texts that psamp prints about itself: a short usage line that main sends to standard
 * error after a wrong option, with exit status 2, and the full manual that --help sends to
 * standard output. Neither text reads the sampler, so both work before it is started. The options
 * are parsed separately in main, so a changed option, default or exit status has to be changed in
 * these texts by hand.
 */
#include "sampler/psamp_help.h"

namespace psamp_command {

// Written with fputs right after the line that names the problem, so the text must bring its own
// final newline. The adjacent literals join into one; the blank after [--regions] keeps it apart
// from [--json].
std::string PsampUsageText() {
  return "usage: psamp [--sort cpu|mem|pid] [-n ROWS] [--interval SECONDS [--count SAMPLES]] [--regions] "
         "[--json]\n"
         "Try 'psamp --help' for more.\n";
}

std::string PsampHelpText() {
  return R"(NAME
    psamp - one sample of every process on the machine

SYNOPSIS
    psamp [--sort cpu|mem|pid] [-n ROWS] [--interval S [--count K]] [--regions] [--json]

DESCRIPTION
    psamp prints one sample of every process on the machine: the host lines
    (load, CPU split, memory, swap, network and disk figures), then one row
    per process: pid, parent, user, state, threads, CPU %, resident private
    and resident shared memory, virtual size, command.

    A single sample without --regions takes each process's memory from the
    kernel's counters (anonymous memory private, file-backed and shared
    memory shared, as top shows it); CPU % is then the average over the
    process's life.

    Any user can name a process. In the table, a user or command name has
    every control character (DEL and U+0080..U+009F included) and every
    byte that is not UTF-8 written as \xHH, and a backslash as \\, so that
    no name can drive the terminal or break its row. In JSON the names are
    UTF-8 text, with U+FFFD for bytes that are not.

OPTIONS
    --sort KEY
        cpu (default) or mem, highest first, or pid.
    -n ROWS
        Print at most ROWS processes (default all). With 0, the host lines
        only: each process is then read for its state and threads alone,
        and --regions walks nothing.
    --interval S
        Take samples S seconds apart (fractions allowed); CPU % and the
        network and disk figures are then per interval.
    --count K
        Take K samples (default 1, or until interrupted with --interval).
    --regions
        Walk every process's memory regions, so that memory shared between
        processes is told apart exactly (repeated samples always do).
    --json
        One JSON object per sample, on one line.
    --version
        Show the version of psamp.
    -h, --help
        Show this manual.

EXIT STATUS
    0    the samples were taken
    1    the sampler could not start or sample, or the output could not
         be written (a full disk, a closed standard output, a reader that
         went away while SIGPIPE is ignored); psamp says which
    2    the command line was wrong

EXAMPLES
    psamp -n 10 --sort mem
    psamp --interval 1 --count 5 -n 5
    psamp --json -n 0
)";
}

}  // namespace psamp_command
