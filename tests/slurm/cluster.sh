#!/usr/bin/env bash
# A one-node Slurm cluster in a folder, for the batch tests: munge and the two
# daemons started by hand (no systemd), stopped by their pids.
#
#   source tests/slurm/cluster.sh
#   cluster_start DIR      # exports SLURM_CONF; returns 1 when it cannot start
#   cluster_stop           # stops everything cluster_start started
#
# Needs root (the daemons run as root here) and Debian's slurmctld, slurmd,
# slurm-client and munge.

cluster_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

cluster_start() {
  CLUSTER_DIR="$1"
  local d="$CLUSTER_DIR"
  mkdir -p "$d/munge/run" "$d/state" "$d/spool" "$d/log"
  chmod 0700 "$d/munge"
  chmod 0711 "$d/munge/run"
  mungekey --create --keyfile="$d/munge/munge.key" >/dev/null 2>&1 || return 1
  chmod 0600 "$d/munge/munge.key"
  munged --force --key-file="$d/munge/munge.key" --socket="$d/munge/run/munge.socket" \
    --pid-file="$d/munge/munged.pid" --log-file="$d/log/munged.log" --seed-file="$d/munge/seed" \
    || return 1

  local host cpus mem
  host="$(hostname -s)"
  # slurmd -C prints the node line Slurm itself would see.
  local line
  line="$(slurmd -C 2>/dev/null | head -1)"
  cpus="$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$line")"
  mem="$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$line")"
  [ -n "$cpus" ] && [ -n "$mem" ] || return 1
  CLUSTER_CPUS="$cpus"

  cat >"$d/slurm.conf" <<CONF
ClusterName=brevato
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/run/munge.socket
SlurmctldPort=$(cluster_free_port)
SlurmdPort=$(cluster_free_port)
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
MpiDefault=none
SwitchType=switch/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
KillWait=5
InactiveLimit=0
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$d/slurm.conf"
  slurmctld -f "$SLURM_CONF" -i || return 1
  slurmd -f "$SLURM_CONF" || return 1
  # Ready once the node takes work.
  local i
  for i in $(seq 1 120); do
    if sinfo -h -o '%t' 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then return 0; fi
    sleep 0.5
  done
  return 1
}

cluster_stop() {
  local d="$CLUSTER_DIR" f pid
  [ -n "$d" ] || return 0
  for f in "$d/slurmd.pid" "$d/slurmctld.pid" "$d/munge/munged.pid"; do
    [ -f "$f" ] || continue
    pid="$(cat "$f")"
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  # Job steps left by a cancelled task.
  pkill -f "slurmstepd.*$d" 2>/dev/null || true
}
