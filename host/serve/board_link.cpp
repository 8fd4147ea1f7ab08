/*
 * Runs the board's presence and request inbox from two libuv handles: a repeating timer that
 * refreshes the presence and restores the inbox, and a poll that fires when the inbox's socket is
 * readable. While the link runs, an AccountError goes to lost(), which uses reachable_ to log a
 * run of failures once. A successful refresh() sets the flag back, so a claim that works in
 * between does not. stop() undoes start() and does nothing harmful when repeated, as the
 * destructor does.
 */
#include "host/serve/board_link.h"

#include <utility>

#include "host/accounts/account_error.h"
#include "host/log/log.h"

namespace host {
namespace {

// uv_close() finishes on a later turn of the loop, so the memory must live until the callback
// deletes it, and the loop must still run after stop(). The pointer is cleared at once, which
// makes a second close a no-op.
template <typename Handle>
void close_handle(Handle*& handle) {
  if (handle == nullptr) return;
  uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* closed) { delete reinterpret_cast<Handle*>(closed); });
  handle = nullptr;
}

}  // namespace

BoardLink::BoardLink(uv_loop_t* loop, const std::string& uri, const std::string& host_name, int node_count,
                     Answerer answerer)
    : loop_(loop), presence_(uri, host_name, node_count), inbox_(uri, host_name), answerer_(std::move(answerer)) {}

BoardLink::~BoardLink() { stop(); }

void BoardLink::start() {
  presence_.join([](const std::string& line) { log_info(line); });
  // Set after join() has succeeded: if join() throws, stop() has no presence to withdraw, but if
  // listen() throws, it still has.
  on_board_ = true;
  inbox_.listen();
  refresh_timer_ = new uv_timer_t;
  uv_timer_init(loop_, refresh_timer_);
  refresh_timer_->data = this;
  const uint64_t every_ms = BoardPresence::kRefreshSeconds * 1000;
  uv_timer_start(refresh_timer_, on_refresh, every_ms, every_ms);
  watch_inbox();
  log_info("on the board as host " + presence_.host_name());
}

void BoardLink::stop() {
  // The handles go first, so no callback reaches this link any more. A failing leave() is only
  // logged, because the destructor comes through here and must not throw.
  close_handle(refresh_timer_);
  unwatch_inbox();
  if (!on_board_) return;
  on_board_ = false;
  try {
    presence_.leave();
  } catch (const AccountError& error) {
    log_warning(std::string("could not take this host off the board: ") + error.what());
  }
}

void BoardLink::watch_inbox() {
  const int fd = inbox_.socket();
  if (fd < 0 || inbox_poll_ != nullptr) return;
  inbox_poll_ = new uv_poll_t;
  if (uv_poll_init_socket(loop_, inbox_poll_, fd) != 0) {
    // A poll whose init failed never joined the loop, so it is deleted directly and not through
    // uv_close(). The null pointer makes refresh() try again.
    delete inbox_poll_;
    inbox_poll_ = nullptr;
    return;
  }
  inbox_poll_->data = this;
  uv_poll_start(inbox_poll_, UV_READABLE, on_request);
}

void BoardLink::unwatch_inbox() { close_handle(inbox_poll_); }

void BoardLink::lost(const std::string& why) {
  if (!reachable_) return;
  reachable_ = false;
  log_error("the board's database: " + why);
}

std::optional<PresentNode> BoardLink::claim(int node, std::string_view caller) {
  try {
    return presence_.claim(node, caller);
  } catch (const AccountError& error) {
    lost(error.what());
    // Passed on so that the failure is not taken for an answer about the node; where() settles for
    // nothing instead.
    throw;
  }
}

std::optional<PresentNode> BoardLink::where(std::string_view caller) {
  try {
    return presence_.where(caller);
  } catch (const AccountError& error) {
    lost(error.what());
    return std::nullopt;
  }
}

void BoardLink::release(int node) {
  try {
    presence_.release(node);
  } catch (const AccountError& error) {
    // The row stays until the database is back and this host refreshes
    // with the nodes it still has.
    lost(error.what());
  }
}

void BoardLink::on_refresh(uv_timer_t* timer) { static_cast<BoardLink*>(timer->data)->refresh(); }

void BoardLink::refresh() {
  try {
    presence_.refresh();
    if (inbox_.socket() < 0 || inbox_poll_ == nullptr) {
      // The old poll has to go first, since watch_inbox() returns early while inbox_poll_ is set.
      unwatch_inbox();
      inbox_.listen();
      watch_inbox();
    }
    if (!reachable_) log_info("the board's database is reachable again");
    reachable_ = true;
  } catch (const AccountError& error) {
    lost(error.what());
  }
}

void BoardLink::on_request(uv_poll_t* poll, int status, int) {
  auto* link = static_cast<BoardLink*>(poll->data);
  if (status < 0) {
    link->unwatch_inbox();  // made anew at the next refresh
    return;
  }
  link->take_requests();
}

void BoardLink::take_requests() {
  try {
    for (const BoardRequest& request : inbox_.take_requests()) inbox_.answer(request, answerer_(request.line));
  } catch (const AccountError& error) {
    lost(error.what());
  }
  // The poll must not go on watching a descriptor the inbox no longer has; the next refresh() sets
  // up both again.
  if (inbox_.socket() < 0) unwatch_inbox();
}

}  // namespace host
