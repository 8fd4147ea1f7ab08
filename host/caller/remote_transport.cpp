/*
 * Carries a call between the link, which belongs to the network connection, and the call's
 * listener. Output, pausing and closing go to the link; keys, window sizes and the end of the call
 * go to the listener. Either may be absent, so both pointers are tested before use: once the link
 * is gone, writes go nowhere and queued_output() is 0.
 */
#include "host/caller/remote_transport.h"

namespace host {

RemoteTransport::RemoteTransport(RemoteLink& connection, std::string address, std::string peer,
                           std::string terminal_type, uint16_t columns, uint16_t rows)
    : connection_(&connection),
      address_(std::move(address)),
      peer_(std::move(peer)),
      terminal_type_(std::move(terminal_type)),
      columns_(columns),
      rows_(rows) {}

RemoteTransport::~RemoteTransport() {
  if (connection_ != nullptr) connection_->transport_gone();
}

// Keys that came before this call were dropped, but window() kept the newest size, so the listener
// begins with that one.
void RemoteTransport::start() {
  started_ = true;
  if (listener_ == nullptr) return;
  if (!terminal_type_.empty()) listener_->transport_terminal_type(terminal_type_);
  listener_->transport_window(columns_, rows_);
  if (connection_ != nullptr) connection_->resume_reading();
}

void RemoteTransport::write(std::string_view bytes) {
  if (connection_ != nullptr) connection_->send_to_caller(bytes);
}

size_t RemoteTransport::queued_output() const { return connection_ != nullptr ? connection_->queued_to_caller() : 0; }

void RemoteTransport::pause_reading() {
  if (connection_ != nullptr) connection_->pause_reading();
}

void RemoteTransport::resume_reading() {
  if (connection_ != nullptr) connection_->resume_reading();
}

void RemoteTransport::close() {
  if (connection_ != nullptr) {
    connection_->end_call();
  } else {
    connection_closed();
  }
}

void RemoteTransport::force_close() {
  if (connection_ != nullptr) {
    connection_->drop_call();
  } else {
    connection_closed();
  }
}

void RemoteTransport::keys(std::string_view bytes) {
  if (listener_ != nullptr && started_) listener_->transport_keys(bytes);
}

void RemoteTransport::window(uint16_t columns, uint16_t rows) {
  columns_ = columns;
  rows_ = rows;
  if (listener_ != nullptr && started_) listener_->transport_window(columns, rows);
}

void RemoteTransport::drained() {
  if (listener_ != nullptr) listener_->transport_drained();
}

void RemoteTransport::ended(std::string_view why) {
  if (ended_) return;
  ended_ = true;
  if (listener_ != nullptr) listener_->transport_ended(why);
}

void RemoteTransport::connection_closed() {
  // Cleared first, so that whatever the listener calls from here on finds no link, and a
  // destructor run inside transport_closed() does not call back into it. After that last call no
  // member may be touched.
  connection_ = nullptr;
  if (closed_) return;
  closed_ = true;
  if (!ended_) ended("hung up");
  if (listener_ != nullptr) listener_->transport_closed();
}

}  // namespace host
