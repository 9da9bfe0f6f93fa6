#!/bin/sh
# natjoin-mpi as the bench's natjoin: RANKS ranks (default 4) of CPUS / RANKS CPUs each (CPUS
# default 8), each bound to its CPUs, on this machine. For example
#   RANKS=4 NATJOIN=bench/mpi-ranks.sh BASELINE=build/natjoin bench/run.sh --runners none \
#     --cpus 0-7 bigbuild bigprobe
# MPI=path names the natjoin-mpi binary (default build/natjoin-mpi beside this folder).
ranks=${RANKS:-4}
cpus=${CPUS:-8}
tool=${MPI:-$(dirname "$0")/../build/natjoin-mpi}
export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_btl=self,vader
if [ "$(id -u)" = 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi
exec mpirun -q -np "$ranks" --map-by "slot:PE=$((cpus / ranks))" --bind-to core "$tool" "$@"
