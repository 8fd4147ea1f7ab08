/*
 * Carries out the sysop's account commands, each against an account store opened for that one
 * command. Adding an account opens the store itself, since it may create the database; the other
 * commands go through a shared wrapper that refuses a missing file, opens the store, runs the
 * command's lambda and turns exceptions into a message and status 1. Commands on one account look
 * it up first, so that the confirmation can give the name as stored. The account list goes to
 * standard output, while confirmations and errors go to standard error.
 */
#include "host/admin/user_commands.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "host/accounts/account_store.h"
#include "host/accounts/no_core_dumps.h"
#include "host/accounts/password_hash.h"
#include "host/accounts/password_prompt.h"
#include "host/accounts/postgres_uri.h"
#include "host/terminal/line_editor.h"
#include "host/log/log.h"

namespace host {
namespace {

std::string time_text(int64_t seconds) { return utc_time_text(seconds, "%Y-%m-%d %H:%M UTC"); }

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Runs `body` on the store of an existing database; errors go to standard
// error as "vindel-host user COMMAND: ...".
int with_existing_store(const std::string& database, const char* command,
                        const std::function<int(AccountStore&, const std::string& who)>& body) {
  const std::string who = std::string("vindel-host user ") + command;
  // Taking the error code keeps is_regular_file() from throwing: a path that cannot be examined
  // counts as no database. The check must come before the store is opened, as opening could create
  // the file.
  std::error_code error;
  // A server's database is made on first use; a mistyped URI finds no server.
  if (!is_postgres_uri(database) && !std::filesystem::is_regular_file(database, error)) {
    std::cerr << who << ": no user database " << database << " (only `user add` makes one)\n";
    return 1;
  }
  try {
    AccountStore store(database, AccountStore::kCommandBusyWaitMs);
    // Runs inside the try, so what the body throws is reported just like a failure to open the
    // store.
    return body(store, who);
  } catch (const std::exception& failure) {
    std::cerr << who << ": " << failure.what() << "\n";
    return 1;
  }
}

int no_account(const std::string& who, const std::string& name, const std::string& database) {
  std::cerr << who << ": no account named \"" << name << "\" in " << database_shown(database) << "\n";
  return 1;
}

// Asks for a new password (no core dump can hold it) and hashes it.
std::string new_password_hash(const std::string& name) {
  turn_core_dumps_off();
  std::string password = read_new_password(name);
  std::string hash = hash_password(password);
  // Only the hash is needed from here on, so the plain text is overwritten before returning.
  wipe(password);
  return hash;
}

}  // namespace

int user_add(const std::string& database, const std::string& name, bool sysop) {
  const std::string who = "vindel-host user add";
  try {
    // Checked before the store is opened, so a name that is refused leaves no new database behind.
    if (std::string problem = account_name_problem(name); !problem.empty()) {
      std::cerr << who << ": \"" << name << "\": " << problem << "\n";
      return 1;
    }
    AccountStore store(database, AccountStore::kCommandBusyWaitMs);
    // Looked up before the prompt, so the sysop does not type a password for a name already taken.
    if (store.find(name)) {
      std::cerr << who << ": an account named \"" << name << "\" exists already\n";
      return 1;
    }
    std::string hash = new_password_hash(name);
    // The name can be taken by another process while the password is being typed, so the result of
    // add() decides, not the earlier lookup.
    if (store.add(name, hash, sysop, now()) == AccountStore::AddResult::kNameTaken) {
      std::cerr << who << ": an account named \"" << name << "\" exists already\n";
      return 1;
    }
    std::cerr << "vindel-host: added " << (sysop ? "sysop account " : "account ") << name << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << who << ": " << error.what() << "\n";
    return 1;
  }
}

int user_list(const std::string& database) {
  return with_existing_store(database, "list", [](AccountStore& store, const std::string&) {
    // Read once, so that every row is judged against the same moment.
    const int64_t time = now();
    for (const Account& account : store.list()) {
      const int64_t held_until =
          store.tally(TallyKind::kAccountFailures, fold_account_name(account.name)).held_until;
      std::cout << account.name << "\t" << (account.sysop ? "sysop" : "caller") << "\tcreated "
                << time_text(account.created) << "\tlast call "
                << (account.last_call ? time_text(*account.last_call) : std::string("never")) << "\theld until "
                << (held_until > time ? time_text(held_until) : std::string("-")) << "\n";
    }
    return 0;
  });
}

int user_delete(const std::string& database, const std::string& name) {
  return with_existing_store(database, "del", [&](AccountStore& store, const std::string& who) {
    const std::optional<Account> account = store.find(name);
    // The account was copied out before the removal, because its stored name is still needed for
    // the confirmation. A false from remove() is reported as no such account.
    if (!account || !store.remove(name)) return no_account(who, name, database);
    std::cerr << "vindel-host: deleted the account " << account->name << "\n";
    return 0;
  });
}

int user_password(const std::string& database, const std::string& name) {
  return with_existing_store(database, "passwd", [&](AccountStore& store, const std::string& who) {
    const std::optional<Account> account = store.find(name);
    if (!account) return no_account(who, name, database);
    // The prompt comes only after the account is found, and shows its stored name. The account may
    // be deleted while the sysop types, so a false here is reported as no account too.
    if (!store.set_password_hash(name, new_password_hash(account->name))) return no_account(who, name, database);
    std::cerr << "vindel-host: changed the password of " << account->name << "\n";
    return 0;
  });
}

int user_sysop(const std::string& database, const std::string& name, bool sysop) {
  return with_existing_store(database, "sysop", [&](AccountStore& store, const std::string& who) {
    const std::optional<Account> account = store.find(name);
    // Setting the role the account already has is not singled out here: the confirmation states
    // the resulting role, not a change.
    if (!account || !store.set_sysop(name, sysop)) return no_account(who, name, database);
    std::cerr << "vindel-host: " << account->name << (sysop ? " is a sysop now" : " is no sysop now") << "\n";
    return 0;
  });
}

int user_unlock(const std::string& database, const std::string& name) {
  return with_existing_store(database, "unlock", [&](AccountStore& store, const std::string& who) {
    const std::optional<Account> account = store.find(name);
    if (!account || !store.unlock(name)) return no_account(who, name, database);
    std::cerr << "vindel-host: logins to " << account->name << " are no longer held\n";
    return 0;
  });
}

}  // namespace host
