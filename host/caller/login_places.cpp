/*
 * Keeps a map from ticket id to place, and lets each ticket reach its place through a weak pointer
 * to the book plus that id. take() checks the address's bound, then the total, ending a silent
 * connection if need be, and hands out a ticket; settle() and relay() later change the kind of a
 * place already held. Since a ticket looks its id up on each use, removing the map entry is all it
 * takes to end its hold.
 */
#include "host/caller/login_places.h"

#include <algorithm>

#include "host/accounts/login_checker.h"

namespace host {

// --- The ticket --------------------------------------------------------

PreLoginTicket PreLoginTicket::refused(std::string_view refusal) {
  PreLoginTicket ticket;
  // Only a view is stored, so the text must outlive the ticket; the book's own refusals are static
  // constants.
  ticket.refusal_ = refusal;
  return ticket;
}

PreLoginTicket::PreLoginTicket(PreLoginTicket&& other) noexcept
    : book_(std::move(other.book_)), id_(other.id_), refusal_(other.refusal_) {
  // Emptying the source keeps its destructor from giving back the place that has just moved here.
  other.book_.reset();
  other.id_ = 0;
}

PreLoginTicket& PreLoginTicket::operator=(PreLoginTicket&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back before the new one is taken over; the self-check above
    // keeps a self-assignment from losing it.
    release();
    book_ = std::move(other.book_);
    id_ = other.id_;
    refusal_ = other.refusal_;
    other.book_.reset();
    other.id_ = 0;
  }
  return *this;
}

bool PreLoginTicket::holds_place() const {
  std::shared_ptr<LoginPlaces> book = book_.lock();
  // False once the book is gone or make_room() has erased the id.
  return book != nullptr && book->find(id_) != nullptr;
}

void PreLoginTicket::heard() {
  std::shared_ptr<LoginPlaces> book = book_.lock();
  if (book == nullptr) return;
  if (LoginPlaces::Place* place = book->find(id_)) place->heard_ms = uv_now(book->loop_);
}

void PreLoginTicket::on_give_way(std::function<void()> give_way, std::function<uint64_t()> last_heard_ms) {
  std::shared_ptr<LoginPlaces> book = book_.lock();
  if (book == nullptr) return;
  if (LoginPlaces::Place* place = book->find(id_)) {
    place->give_way = std::move(give_way);
    place->last_heard_ms = std::move(last_heard_ms);
  }
}

void PreLoginTicket::release() {
  // Harmless to repeat: the second call finds no book, and an id already taken for a newcomer
  // erases nothing.
  if (std::shared_ptr<LoginPlaces> book = book_.lock()) book->release(id_);
  book_.reset();
  id_ = 0;
}

// --- The book ----------------------------------------------------------

std::shared_ptr<LoginPlaces> LoginPlaces::create(uv_loop_t* loop, const LoginPlacesSettings& settings,
                                                 std::function<void(std::string_view)> log) {
  // The constructor is private, which rules out std::make_shared. The book must be owned by a
  // shared_ptr, as take() builds tickets from weak_from_this().
  return std::shared_ptr<LoginPlaces>(new LoginPlaces(loop, settings, std::move(log)));
}

LoginPlaces::LoginPlaces(uv_loop_t* loop, const LoginPlacesSettings& settings,
                         std::function<void(std::string_view)> log)
    : loop_(loop), settings_(settings), log_(log), address_full_(loop, log), pool_full_(loop, log) {}

LoginPlaces::Place* LoginPlaces::find(uint64_t id) {
  auto found = places_.find(id);
  return found == places_.end() ? nullptr : &found->second;
}

int LoginPlaces::count(const std::string& key, std::optional<PlaceKind> kind) const {
  return static_cast<int>(std::count_if(places_.begin(), places_.end(), [&](const auto& each) {
    return each.second.kind != PlaceKind::kRelayed && each.second.key == key && (!kind || each.second.kind == *kind);
  }));
}

void LoginPlaces::refuse_address(const std::string& who, int held, PlaceKind kind) {
  const char* what = kind == PlaceKind::kLogin ? " calls from that address are logging in"
                                               : " connections from that address are logging in or loading the page";
  address_full_.refused("refused a call from " + who + ": " + std::to_string(held) + what);
}

bool LoginPlaces::address_full(const std::string& key, const std::string& who, PlaceKind kind) {
  if (settings_.per_address <= 0 || kind == PlaceKind::kRelayed) return false;
  // A login counts the address's logins; a provisional place every place
  // of the address, up to a browser's connections more.
  const bool login = kind == PlaceKind::kLogin;
  const int held = login ? count(key, PlaceKind::kLogin) : count(key, std::nullopt);
  // With per_address 3, a login is refused when 3 logins are held, and a provisional place when 3
  // + 6 = 9 places of either counted kind are.
  if (held < settings_.per_address + (login ? 0 : kBrowserConnections)) return false;
  refuse_address(who, held, kind);
  return true;
}

LoginPlaces::Place* LoginPlaces::place_of(const PreLoginTicket& ticket) {
  // An empty ticket, or one from another book, yields null, which settle() and relay() treat as
  // nothing to do.
  return ticket.book_.lock().get() == this ? find(ticket.id_) : nullptr;
}

PreLoginTicket LoginPlaces::take(const std::string& address, const std::string& who, PlaceKind kind) {
  const std::string key = address_key(address);
  // Checked before the pool, so a caller over its own address's bound does not cost someone else a
  // place.
  if (address_full(key, who, kind)) return PreLoginTicket::refused(kAddressFullText);
  if (places_.size() >= static_cast<size_t>(settings_.total) && !make_room()) {
    pool_full_.refused("refused a call from " + who + ": the login pool is full");
    return PreLoginTicket::refused(kPoolFullText);
  }
  // Ids only count up from 1, so an old ticket cannot match a newcomer's place, and 0 stands for
  // none.
  const uint64_t id = next_id_++;
  Place& place = places_[id];
  place.key = key;
  place.who = who;
  place.kind = kind;
  place.heard_ms = uv_now(loop_);
  return PreLoginTicket(weak_from_this(), id);
}

bool LoginPlaces::settle(PreLoginTicket& ticket, const std::string& who) {
  Place* place = place_of(ticket);
  if (place == nullptr || place->kind == PlaceKind::kLogin) return true;
  // The ticket's own place is still provisional and so not in this count: with a limit of 3, two
  // logins let it become the third.
  const int logins = count(place->key, PlaceKind::kLogin);
  if (settings_.per_address > 0 && logins >= settings_.per_address) {
    refuse_address(who, logins, PlaceKind::kLogin);
    // Erases the entry that place points to, so place must not be used after this.
    ticket.release();
    return false;
  }
  place->kind = PlaceKind::kLogin;
  return true;
}

bool LoginPlaces::relay(PreLoginTicket& ticket, const std::string& address, const std::string& who,
                        PlaceKind kind) {
  Place* place = place_of(ticket);
  if (place == nullptr || place->kind != PlaceKind::kRelayed) return true;
  const std::string key = address_key(address);
  // The relayed place is left out of the counts, so it does not weigh against itself here.
  if (address_full(key, who, kind)) {
    ticket.release();
    return false;
  }
  place->key = key;
  place->who = who;
  place->kind = kind;
  return true;
}

bool LoginPlaces::make_room() {
  auto last_heard = [](const Place& place) { return place.last_heard_ms ? place.last_heard_ms() : place.heard_ms; };
  auto silent = places_.end();
  for (auto each = places_.begin(); each != places_.end(); ++each) {
    // A place without a give_way cannot be ended, however long it has been silent.
    if (!each->second.give_way) continue;
    // The strict comparison keeps the first found on a tie, which in id order is the place taken
    // earliest.
    if (silent == places_.end() || last_heard(each->second) < last_heard(silent->second)) silent = each;
  }
  // If even the longest silence is under 10000 ms, no other candidate qualifies either, and the
  // newcomer is refused.
  if (silent == places_.end() || uv_now(loop_) - last_heard(silent->second) < kSilentMs) return false;
  // The place is free from here on; its holder hears it last, and may give
  // back (nothing) or take places while it ends.
  Place gone = std::move(silent->second);
  // Erased before give_way() runs, because the callback may release its ticket or call back into
  // the book; the moved copy keeps the callback alive meanwhile.
  places_.erase(silent);
  log_("call from " + gone.who + ": ended to make room in the full login pool");
  gone.give_way();
  return true;
}

}  // namespace host
