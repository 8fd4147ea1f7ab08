/*
 * Denies the process core dumps in two ways, trying the second even if the first fails.
 */
#include "host/accounts/no_core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace host {

bool turn_core_dumps_off() {
  rlimit none{0, 0};
  bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

}  // namespace host
