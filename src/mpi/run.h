#pragma once
#include "mpi/ranks.h"
#include "runtime/environment.h"

// natjoin's run shared by the ranks of `world`: every rank maps the input (a path all ranks
// see), reads its own share of the base rows and the other tables whole (rankinput.h), joins the
// share (rankchain.h) and writes its share of the output file at the offsets the ranks agree
// on. True when the run completed on every rank; false on every rank when any rank failed (a file
// that cannot be read or written, memory running out), with the output left incomplete.
// `environment` is this rank's, read once.
bool runOnRanks(const char* inputPath, const char* outputPath, const ranks& world,
                const runEnvironment& environment);
