// PostgreSQL's client library, loaded when a board first names a database
// server: the programs that every call starts (vindel-host in drop-file
// mode, the console) then load none of it, nor the TLS and Kerberos
// libraries it brings, and a board on one machine needs no libpq at all.
//
//   std::shared_ptr<const LibpqLibrary> pq = LibpqLibrary::load();  // throws AccountError
//   PGconn* connection = pq->connectdb_params(keywords, values, 1);
//
// Each PostgresDatabase holds the library it was made with, so it stays
// loaded while any connection is open. Only the calls that the host makes
// are looked up.
#ifndef TALVO_HOST_ACCOUNTS_LIBPQ_LIBRARY_H_
#define TALVO_HOST_ACCOUNTS_LIBPQ_LIBRARY_H_

#include <libpq-fe.h>

#include <memory>

namespace host {

struct LibpqLibrary {
  // Loads libpq.so.5; throws AccountError saying what is missing.
  static std::shared_ptr<const LibpqLibrary> load();
  ~LibpqLibrary();

  void* handle = nullptr;
  decltype(&::PQconnectdbParams) connectdb_params = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQerrorMessage) error_message = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQreset) reset = nullptr;
  decltype(&::PQexecParams) exec_params = nullptr;
  decltype(&::PQresultStatus) result_status = nullptr;
  decltype(&::PQresultErrorMessage) result_error_message = nullptr;
  decltype(&::PQresultErrorField) result_error_field = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQntuples) tuple_count = nullptr;
  decltype(&::PQnfields) field_count = nullptr;
  decltype(&::PQgetvalue) value = nullptr;
  decltype(&::PQgetisnull) is_null = nullptr;
  decltype(&::PQcmdTuples) command_tuples = nullptr;
  decltype(&::PQsocket) socket = nullptr;
  decltype(&::PQconsumeInput) consume_input = nullptr;
  decltype(&::PQnotifies) notifies = nullptr;
  decltype(&::PQfreemem) free_memory = nullptr;
  decltype(&::PQtransactionStatus) transaction_status = nullptr;
  decltype(&::PQsetNoticeProcessor) set_notice_processor = nullptr;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_LIBPQ_LIBRARY_H_
