// For a host process that holds passwords (serve, and the user commands
// that ask for one): no core dump and no memory read through /proc or a
// debugger of another user, so that a password in memory never lands in a
// file. Children started after exec() get the default back.
//
//   host::turn_core_dumps_off();   // first thing in main's branch
#ifndef TALVO_HOST_ACCOUNTS_NO_CORE_DUMPS_H_
#define TALVO_HOST_ACCOUNTS_NO_CORE_DUMPS_H_

namespace host {

// prctl(PR_SET_DUMPABLE, 0) and RLIMIT_CORE 0; false when either failed.
bool turn_core_dumps_off();

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_NO_CORE_DUMPS_H_
