#!/usr/bin/env bash
# natjoin-mpi as the bench's natjoin: RANKS ranks (default 4) on this machine, which share the
# CPUs this script may run on (taskset, or bench/run.sh --cpus) in equal contiguous slices, each
# rank bound to its own slice and so running that many threads. For example
#   RANKS=4 NATJOIN=bench/mpi-ranks.sh BASELINE=build/natjoin bench/run.sh --runners none \
#     --cpus 6-9 bigbuild bigprobe
# MPI=path names the natjoin-mpi binary (default build/natjoin-mpi beside this folder).
#
# mpirun's own binding (--map-by slot:PE=n --bind-to core) counts cores from the machine's first,
# whatever CPUs mpirun itself was given, so it would put the ranks on CPUs outside the slice the
# bench chose. Hence --bind-to none, and each rank started through taskset on its slice.
#
# Open MPI's own start-up is cut by naming the transports of one machine: the ob1 messaging
# layer over shared memory (vader) and self. Left to choose, MPI_Init also opens and probes the
# UCX layer, which costs each run about 0.2 s and finds nothing here.
set -eu
if [ -n "${MPI_RANK_SLICES:-}" ]; then
  # One rank: its slice is the local rank's field of the list.
  read -ra slices <<<"$MPI_RANK_SLICES"
  exec taskset -c "${slices[$OMPI_COMM_WORLD_LOCAL_RANK]}" "$@"
fi
ranks=${RANKS:-4}
tool=${MPI:-$(dirname "$0")/../build/natjoin-mpi}
# The CPUs this script may run on, one number each.
allowed=()
IFS=, read -ra ranges <<<"$(taskset -pc $$ | sed 's/.*: //')"
for range in "${ranges[@]}"; do
  allowed+=($(seq "${range%-*}" "${range#*-}"))
done
each=$((${#allowed[@]} / ranks))
[ "$each" -ge 1 ] || each=1
slices=
for ((rank = 0; rank < ranks; rank++)); do
  first=$(((rank * each) % ${#allowed[@]}))
  slice=$(printf '%s,' "${allowed[@]:first:each}")
  slices+="${slice%,} "
done
export MPI_RANK_SLICES=$slices
export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
if [ "$(id -u)" = 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi
exec mpirun -q -np "$ranks" --oversubscribe --bind-to none -x MPI_RANK_SLICES "$0" "$tool" "$@"
