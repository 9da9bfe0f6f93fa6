#pragma once

// Open MPI loads its components as shared objects and unloads them in MPI_Finalize, while its
// progress thread may still run a callback of one of them: now and then a completed run then
// crashes inside MPI_Finalize. Marking every loaded shared object as never to be unloaded, just
// before MPI_Finalize, keeps their code in place until the process ends. Where the loader
// cannot mark objects so, this does nothing.
void keepComponentsLoaded();
