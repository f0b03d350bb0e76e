#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for as long as a command runs.
#   tests/cluster/one_node_cluster.sh [COMMAND [ARG...]]   (default: an interactive shell)
# Installs Debian's slurmd, slurmctld, slurm-client and munge if they are
# missing, writes a slurm.conf for this host into a temporary directory
# (its own munge key and socket, ports that are free now, no accounting
# database), starts munged, slurmctld and slurmd, waits until the node is
# idle, then runs COMMAND with SLURM_CONF pointing at the cluster. On exit,
# however it comes, it stops exactly the daemons it started, by their pid
# files, and removes the directory. The exit status is COMMAND's.
# Needs root (slurmd starts the tasks as their owners).
set -euo pipefail

packages=(slurmd slurmctld slurm-client munge)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "one_node_cluster.sh: slurmd must run as root" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/one-node-cluster-XXXXXX")
chmod 700 "$dir"
started=()  # pid files of the daemons this script started, in start order

stop_cluster() {
  local status=$?
  set +e
  # Jobs still there would leave their step daemons behind.
  if [ -f "$dir/slurmctld.pid" ]; then
    SLURM_CONF="$dir/slurm.conf" scancel --quiet --partition=debug 2>/dev/null
  fi
  local i pidfile pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pidfile=${started[$i]}
    pid=$(cat "$pidfile" 2>/dev/null) || continue
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$dir"
  exit $status
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Two ports nobody listens on now.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

host=$(hostname -s)
node=node1
cpus=$(nproc)
mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
chmod 700 "$dir/munge"
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 600 "$dir/munge/munge.key"
: > "$dir/plugstack.conf"

cat > "$dir/slurm.conf" <<CONF
ClusterName=onenode
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
KillWait=10
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"

started+=("$dir/munge/munged.pid")
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/seed"
started+=("$dir/slurmctld.pid")
slurmctld -c
started+=("$dir/slurmd.pid")
slurmd -N "$node"

for i in $(seq 300); do
  state=$(sinfo -h -N -o %t 2>/dev/null || true)
  [ "$state" = "idle" ] && break
  if [ "$i" -eq 300 ]; then
    echo "one_node_cluster.sh: the node did not become idle (sinfo: ${state:-nothing})" >&2
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
echo "one-node cluster up: SLURM_CONF=$SLURM_CONF ($cpus CPUs)" >&2

if [ $# -eq 0 ]; then set -- "${SHELL:-bash}"; fi
"$@"
