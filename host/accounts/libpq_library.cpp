/*
 * Opens libpq at run time and fills a table of pointers to its functions. load() either returns a
 * table with every pointer set or throws, so callers need not test them one by one. The handle is
 * closed with the last shared_ptr, after which none of the pointers may be called.
 */
#include "host/accounts/libpq_library.h"

#include <dlfcn.h>

#include <string>

#include "host/accounts/account_error.h"

namespace host {
namespace {

// `Function` is deduced from the member, whose type comes from libpq-fe.h; the name in the string
// must therefore be that same function's, as the cast checks nothing.
template <typename Function>
void look_up(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function == nullptr) {
    throw AccountError(std::string("PostgreSQL's client library libpq.so.5 lacks ") + name);
  }
}

}  // namespace

std::shared_ptr<const LibpqLibrary> LibpqLibrary::load() {
  auto library = std::make_shared<LibpqLibrary>();
  // RTLD_NOW resolves libpq's own symbols here, so a broken installation fails at load and not in
  // a later call.
  library->handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) {
    // Read once into `why`, as dlerror() clears the message when it returns it.
    const char* why = dlerror();
    throw AccountError(std::string("accounts in PostgreSQL need its client library (Debian: libpq5): ") +
                       (why != nullptr ? why : "libpq.so.5 not found"));
  }
  // If a look-up below throws, `library` is destroyed on the way out and its destructor closes the
  // handle.
  void* h = library->handle;
  look_up(h, "PQconnectdbParams", library->connectdb_params);
  look_up(h, "PQstatus", library->status);
  look_up(h, "PQerrorMessage", library->error_message);
  look_up(h, "PQfinish", library->finish);
  look_up(h, "PQreset", library->reset);
  look_up(h, "PQexecParams", library->exec_params);
  look_up(h, "PQresultStatus", library->result_status);
  look_up(h, "PQresultErrorMessage", library->result_error_message);
  look_up(h, "PQresultErrorField", library->result_error_field);
  look_up(h, "PQclear", library->clear);
  look_up(h, "PQntuples", library->tuple_count);
  look_up(h, "PQnfields", library->field_count);
  look_up(h, "PQgetvalue", library->value);
  look_up(h, "PQgetisnull", library->is_null);
  look_up(h, "PQcmdTuples", library->command_tuples);
  look_up(h, "PQsocket", library->socket);
  look_up(h, "PQconsumeInput", library->consume_input);
  look_up(h, "PQnotifies", library->notifies);
  look_up(h, "PQfreemem", library->free_memory);
  look_up(h, "PQtransactionStatus", library->transaction_status);
  look_up(h, "PQsetNoticeProcessor", library->set_notice_processor);
  return library;
}

LibpqLibrary::~LibpqLibrary() {
  // The handle is null when dlopen() failed. dlopen() counts its openings, so closing this one
  // leaves the library loaded for other tables.
  if (handle != nullptr) dlclose(handle);
}

}  // namespace host
