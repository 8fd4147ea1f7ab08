// The --users values that name a PostgreSQL server, and how messages show
// them: never with a password.
//
//   is_postgres_uri("postgresql://talvo:pw@db/board")        true
//   uri_without_password("postgresql://talvo:pw@db/board")   "postgresql://talvo:***@db/board"
//
// A password is the user information's after its ':' (up to the '@', also
// when the sysop left a '/', '?' or '@' in it unencoded) and the value of
// every password= parameter, its name %-encoded or not.
#ifndef TALVO_HOST_ACCOUNTS_POSTGRES_URI_H_
#define TALVO_HOST_ACCOUNTS_POSTGRES_URI_H_

#include <string>
#include <string_view>

namespace host {

// Whether `database` (a --users value) names a PostgreSQL server rather
// than an SQLite file: "postgresql://..." or "postgres://...".
bool is_postgres_uri(std::string_view database);
// `uri` as the log and errors show it: any password replaced by "***".
std::string uri_without_password(std::string_view uri);
// `text` (a reason that libpq gave, which may quote the URI or a part of
// it) with the URI shown as above and every password of the URI, as
// written or %-decoded, replaced by "***"; nothing of `text` when libpq read
// pieces of the password as other parts (an unencoded '/' or '@' in it),
// but a word of how to write it.
std::string without_passwords_of(std::string_view uri, std::string text);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_POSTGRES_URI_H_
