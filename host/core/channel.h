// A channel: a bounded FIFO queue of messages. A put on a full channel is
// refused (the host answers the door "busy" and the door tries again).
#ifndef TALVO_HOST_CORE_CHANNEL_H_
#define TALVO_HOST_CORE_CHANNEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace host {

using MessageBytes = std::vector<uint8_t>;

class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  // False, and nothing queued, when the channel is full.
  bool put(MessageBytes message) {
    if (messages_.size() >= capacity_) return false;
    messages_.push_back(std::move(message));
    return true;
  }
  // Queues even past the capacity: for the stop message, which must never
  // be refused.
  void force_put(MessageBytes message) { messages_.push_back(std::move(message)); }
  // Queues ahead of every message, past the capacity: for replies to a
  // request that the channel's reader waits for.
  void put_front(MessageBytes message) { messages_.push_front(std::move(message)); }

  bool empty() const { return messages_.empty(); }
  size_t size() const { return messages_.size(); }
  const MessageBytes& front() const { return messages_.front(); }
  MessageBytes& front() { return messages_.front(); }
  MessageBytes take() {
    MessageBytes oldest = std::move(messages_.front());
    messages_.pop_front();
    return oldest;
  }
  void clear() { messages_.clear(); }
  template <typename Predicate>
  size_t count_if(Predicate counted) const {
    return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), counted));
  }
  // Drops every message for which `drop` is true.
  template <typename Predicate>
  void remove_if(Predicate drop) {
    std::erase_if(messages_, drop);
  }

 private:
  size_t capacity_;
  std::deque<MessageBytes> messages_;
};

}  // namespace host

#endif  // TALVO_HOST_CORE_CHANNEL_H_
