// What every store of the accounts floor throws: a text that names the
// database (the file, or the server without its password) and what failed.
#ifndef TALVO_HOST_ACCOUNTS_ACCOUNT_ERROR_H_
#define TALVO_HOST_ACCOUNTS_ACCOUNT_ERROR_H_

#include <stdexcept>

namespace host {

class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_ACCOUNT_ERROR_H_
