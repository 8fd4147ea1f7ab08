#include "host/caller/caller_connection.h"

#include "host/terminal/terminal_type.h"

namespace host {

CallerConnection::CallerConnection(std::unique_ptr<CallerTransport> transport) : transport_(std::move(transport)) {
  transport_->set_listener(*this);
  address_ = transport_->peer_address();
  peer_name_ = transport_->peer_name();
}

CallerConnection::~CallerConnection() { editor_.forget(); }

void CallerConnection::divert_keys(bool to_side) {
  diverted_ = to_side;
  side_editor_.forget();
}

void CallerConnection::start() {
  if (started_) return;
  started_ = true;
  transport_->start();
  update_reading();
}

void CallerConnection::hold(std::string_view bytes) {
  if (!closing_) pending_.append(bytes);
}

void CallerConnection::write(std::string_view bytes) {
  if (closing_) return;
  pending_.append(bytes);
  if (batching_ && pending_.size() < kResumeAtOutputBytes) return;
  send_pending();
}

void CallerConnection::send_pending() {
  if (pending_.empty()) return;
  std::string whole;
  whole.swap(pending_);
  send(whole);
}

void CallerConnection::send(std::string_view bytes) {
  transport_->write(bytes);
  size_t queued = transport_->queued_output();
  if (queued > kMostOutputBytes) {
    end("read nothing of " + std::to_string(queued) + " bytes sent");
    return;
  }
  if (queued > kPauseAtOutputBytes && !output_full_) {
    output_full_ = true;
    update_reading();
  }
}

void CallerConnection::hold_input(bool hold) {
  if (input_held_ == hold) return;
  input_held_ = hold;
  update_reading();
}

void CallerConnection::update_reading() {
  if (!started_ || closing_ || ended_) return;
  bool pause = output_full_ || input_held_;
  if (pause == reading_paused_) return;
  reading_paused_ = pause;
  if (pause) {
    transport_->pause_reading();
  } else {
    transport_->resume_reading();
  }
}

void CallerConnection::transport_drained() {
  if (output_full_ && transport_->queued_output() <= kResumeAtOutputBytes) {
    output_full_ = false;
    update_reading();
  }
}

void CallerConnection::transport_keys(std::string_view bytes) {
  if (closing_ || user_ == nullptr) return;
  user_->caller_typed();
  LineEditor::Output out;
  const bool side = diverted_;
  (side ? side_editor_ : editor_).feed(bytes, out);
  batching_ = true;
  write(out.echo);
  const bool finished_lines = !side && !out.lines.empty();
  for (std::string& line : out.lines) {
    // The user may change (the login hands the caller to a node) or end
    // the call between two lines.
    if (!closing_ && user_ != nullptr) {
      if (side) {
        user_->caller_side_line(std::move(line));
      } else {
        user_->caller_line(std::move(line));
      }
    }
    wipe(line);
  }
  batching_ = false;
  if (closing_) return;
  // The echo of a line a door answers goes out with the answer: one write.
  if (finished_lines && user_ != nullptr && user_->hold_echo_for_answer()) return;
  send_pending();
}

void CallerConnection::transport_window(uint16_t columns, uint16_t) {
  if (columns == 0) return;
  columns_ = columns;
  if (user_ != nullptr) user_->caller_window(columns);
}

void CallerConnection::transport_terminal_type(std::string_view name) {
  // Every way in hands over what its caller sent; only a name's worth of
  // it is kept (and shown to the sysop, and offered to the login).
  terminal_type_ = terminal_type_as_kept(name);
  if (user_ != nullptr) user_->caller_terminal_type(terminal_type_);
}

void CallerConnection::transport_ended(std::string_view why) {
  if (ended_) return;
  ended_ = true;
  if (user_ != nullptr && !closing_) user_->caller_gone(why);
}

void CallerConnection::end(std::string_view why) {
  std::string reason(why);  // `why` may live in what force_close() frees
  force_close();
  if (!ended_) {
    ended_ = true;
    if (user_ != nullptr) user_->caller_gone(reason);
  }
}

void CallerConnection::close() {
  if (closing_) return;
  if (!ended_) pending_.append(last_words_);
  last_words_.clear();
  send_pending();         // the last words go out before the end
  if (closing_) return;  // that overflowed: closed at once
  closing_ = true;
  editor_.forget();
  side_editor_.forget();
  transport_->close();
}

void CallerConnection::force_close() {
  closing_ = true;
  pending_.clear();
  editor_.forget();
  side_editor_.forget();
  if (!closed_) transport_->force_close();
}

void CallerConnection::transport_closed() {
  closed_ = true;
  if (user_ != nullptr) user_->connection_closed();
}

}  // namespace host
