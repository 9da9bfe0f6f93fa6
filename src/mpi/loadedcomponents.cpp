// Components stay mapped: every shared object loaded by then (Open MPI's components and the
// libraries they brought in) is opened once more with RTLD_NODELETE, which a later dlclose
// cannot undo. The rank ends right after MPI_Finalize, so nothing is kept longer than that.
#include "mpi/loadedcomponents.h"

#if __has_include(<link.h>)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace {

int addName(dl_phdr_info* object, size_t, void* names) {
  if (object->dlpi_name && *object->dlpi_name)
    static_cast<std::vector<std::string>*>(names)->emplace_back(object->dlpi_name);
  return 0;
}

}  // namespace

void keepComponentsLoaded() {
#ifdef RTLD_NODELETE
  // The names are taken first: the loader is not asked to open objects while it lists them.
  std::vector<std::string> names;
  dl_iterate_phdr(addName, &names);
  for (const std::string& name : names)
    ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

#else
void keepComponentsLoaded() {}
#endif
